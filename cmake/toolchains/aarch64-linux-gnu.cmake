# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# Tests run under qemu-aarch64 with the cross toolchain's libraries.
# VORDA_TARGET_SYSROOT names a folder of Debian arm64 packages unpacked with
# dpkg -x (cmake/toolchains/proj-aarch64.sh: PROJ and what it needs), searched
# after the toolchain's own libraries at build and at run time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_NM ${triple}-nm CACHE FILEPATH "nm of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${triple}/lib/pkgconfig)
set(run_env "")
if(VORDA_TARGET_SYSROOT)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORDA_TARGET_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VORDA_TARGET_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${VORDA_TARGET_SYSROOT}/usr/lib/${triple}/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VORDA_TARGET_SYSROOT})
  # Debian's multiarch folders; the libraries' own dependencies are found
  # through -rpath-link when linking and LD_LIBRARY_PATH when run.
  set(sysroot_libs ${VORDA_TARGET_SYSROOT}/usr/lib/${triple} ${VORDA_TARGET_SYSROOT}/lib/${triple})
  foreach(dir IN LISTS sysroot_libs)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  endforeach()
  list(JOIN sysroot_libs ":" path)
  set(run_env -E LD_LIBRARY_PATH=${path})
endif()

find_program(VORDA_QEMU qemu-aarch64)
if(VORDA_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORDA_QEMU} -L /usr/${triple} ${run_env})
endif()
