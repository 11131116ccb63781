# vorda_add_library: one shared library with the project's conventions.
#
#   vorda_add_library(<target>
#     OUTPUT_NAME  VordaFooNative     file name of the shared library
#     COMPONENT    Foo                imported as Vorda::Foo
#     BUILD_MACRO  VORDA_FOO_BUILD    defined while the library itself is compiled
#     PC_NAME      vorda-foo          pkg-config module name
#     DESCRIPTION  "…"
#     EXPORTS      exports.txt        the exact list of exported symbols, one a line
#     SOURCES      …
#     [LINK …]                        private link dependencies
#     [PC_REQUIRES …])                pkg-config modules the library needs
#
# Symbols are hidden by default; only functions marked with the header's API
# macro leave the library. The sources are compiled once into an object
# library, from which both the shared library and <target>_internal (a static
# archive for white-box tests of internal routines) are made.
#
# On Windows the DLL is VordaFooNative.dll (hosts load it by that name, with
# no "lib" in front), and DLLs and executables share <build>/bin, the one
# folder where the loader finds a test's DLLs without a PATH of its own.
if(WIN32)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

function(vorda_add_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;COMPONENT;BUILD_MACRO;PC_NAME;DESCRIPTION;EXPORTS"
                        "SOURCES;LINK;PC_REQUIRES" ${ARGN})
  if(NOT A_EXPORTS)
    message(FATAL_ERROR "vorda_add_library(${target}) needs EXPORTS: the list the exports test checks")
  endif()
  set(inc ${CMAKE_CURRENT_SOURCE_DIR}/include)

  add_library(${target}_objects OBJECT ${A_SOURCES})
  target_compile_definitions(${target}_objects PRIVATE ${A_BUILD_MACRO})
  target_include_directories(${target}_objects
    PUBLIC $<BUILD_INTERFACE:${inc}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target}_objects PRIVATE ${A_LINK})
  set_target_properties(${target}_objects PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${target} SHARED $<TARGET_OBJECTS:${target}_objects>)
  target_link_libraries(${target} PRIVATE ${A_LINK})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${inc}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_OUTPUT_NAME}
    EXPORT_NAME ${A_COMPONENT}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VORDA_SANITIZE AND NOT VORDA_BUILD_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    # libc stays a dependency even of a library that calls none of it
    # (the linker drops unused ones), as Debian wants of every library.
    target_link_options(${target} PRIVATE -Wl,--push-state,--no-as-needed,-lc,--pop-state)
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    # The project version as the DLL's VERSIONINFO resource.
    set(rc_name ${A_OUTPUT_NAME})
    set(rc_description "${A_DESCRIPTION}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT_NAME}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${A_OUTPUT_NAME}.rc)
  endif()
  vorda_place_library(${target})
  add_library(Vorda::${A_COMPONENT} ALIAS ${target})

  if(VORDA_BUILD_TESTS OR VORDA_BUILD_FUZZ)
    add_library(${target}_internal STATIC $<TARGET_OBJECTS:${target}_objects>)
    target_include_directories(${target}_internal PUBLIC ${inc} ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target}_internal PUBLIC ${A_LINK})
    # The archive's users link the code itself, not the DLL: on Windows the
    # header must not mark its declarations dllimport for them, or they look
    # for __imp_ stubs that only an import library has.
    target_compile_definitions(${target}_internal INTERFACE ${A_BUILD_MACRO})
  endif()
  if(VORDA_BUILD_TESTS)
    # The export check reads the dynamic symbol table of an ELF library
    # (nm -D) or the export directory of a DLL (objdump -p), with the target's
    # own tools when cross-compiling.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32)
      if(WIN32)
        set(tool -DOBJDUMP=${CMAKE_OBJDUMP})
      else()
        set(tool -DNM=${CMAKE_NM})
      endif()
      add_test(NAME ${target}.exports
        COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> ${tool}
                -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS}
                -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
    endif()
  endif()

  # Release: the header's VORDA_VERSION, the ABI baseline, the packages'
  # components (cmake/VordaRelease.cmake).
  vorda_check_header_version(${inc})
  vorda_add_abi_check(${target} ${inc})
  set(dev_depends)
  foreach(module IN LISTS A_PC_REQUIRES)
    if(NOT VORDA_DEV_PACKAGE_OF_${module})
      message(FATAL_ERROR "${target} requires the pkg-config module ${module}: name its Debian "
                          "-dev package as VORDA_DEV_PACKAGE_OF_${module} in cmake/VordaRelease.cmake")
    endif()
    list(APPEND dev_depends ${VORDA_DEV_PACKAGE_OF_${module}})
  endforeach()
  vorda_install_library(${target} DESCRIPTION "${A_DESCRIPTION}" DEV_DEPENDS ${dev_depends})
  install(DIRECTORY ${inc}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

  set(PC_NAME ${A_PC_NAME})
  set(PC_DESCRIPTION ${A_DESCRIPTION})
  set(PC_LIB ${A_OUTPUT_NAME})
  string(REPLACE ";" " " PC_REQUIRES "${A_PC_REQUIRES}")
  vorda_pc_dirs()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vorda.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${A_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${A_PC_NAME}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()

# vorda_place_library(<target>): a shared library into the build's one
# library folder (VORDA_LIBRARY_OUTPUT_DIR, set at the top level), where the
# Python package and LD_LIBRARY_PATH find every library of the build.
# Host-side libraries made without vorda_add_library call it themselves.
# A Windows DLL is runtime output: it goes to <build>/bin with every
# executable (see the top of this file), since a test program finds its DLLs
# only beside itself or on PATH.
function(vorda_place_library target)
  if(VORDA_LIBRARY_OUTPUT_DIR)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VORDA_LIBRARY_OUTPUT_DIR})
  endif()
endfunction()

# vorda_pc_dirs(): PC_PREFIX, PC_LIBDIR and PC_INCLUDEDIR for a pkg-config
# file installed in <libdir>/pkgconfig. The prefix is derived from
# ${pcfiledir}, so an installed tree can be moved or installed with
# --prefix anywhere; only absolute install directories stay absolute.
macro(vorda_pc_dirs)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  else()
    file(RELATIVE_PATH pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(PC_PREFIX "\${pcfiledir}/${pc_up}")
    set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
endmacro()

# vorda_add_gtest(<name> SOURCES … LINK … [LABELS …] [TIMEOUT seconds] [KERNELS]):
# a GoogleTest executable whose cases ctest lists one by one, each with the
# labels given (ctest -L concurrency picks the ThreadSanitizer run's tests)
# and a time limit of 900 s unless TIMEOUT says otherwise.
function(vorda_add_gtest name)
  cmake_parse_arguments(A "KERNELS" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  set(properties TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gmock GTest::gtest_main)
  # (Once under an emulator: there the time counts, and the tests still run
  # the kernel the emulated processor gets.)
  if(NOT A_KERNELS OR CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
    return()
  endif()
  # KERNELS: the cases once per kernel of the libraries' hot exports, each
  # run with VORDA_KERNEL naming it (a kernel the processor lacks is capped
  # to the widest it has), e.g. Encode.WorkedExample/avx2.
  foreach(kernel scalar sse2 avx2 avx512)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_SUFFIX /${kernel}
                         PROPERTIES ${properties} ENVIRONMENT VORDA_KERNEL=${kernel})
  endforeach()
endfunction()

# vorda_add_c_api_test(<name> <library> <source.c>): the public headers of
# the calling folder (include/vorda/*.h) used from C as a host writes it.
# Each header is first compiled alone in a file of its own (so it includes
# what it needs), then <source.c>, a C program whose main returns 0 when the
# exports behave from C, is linked against the shared library. Everything is
# strict C99 without extensions; the ctest test is <name> with its first
# "_c_api" spelled ".c_api" (e57_pack_c_api: e57_pack.c_api).
function(vorda_add_c_api_test name library source)
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/include
       ${CMAKE_CURRENT_SOURCE_DIR}/include/vorda/*.h)
  set(alone)
  foreach(h IN LISTS headers)
    get_filename_component(stem ${h} NAME_WE)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/c_header/${stem}_alone.c)
    file(CONFIGURE OUTPUT ${file} CONTENT
         "/* The header on its own, first and only. */\n#include \"${h}\"\n")
    list(APPEND alone ${file})
  endforeach()
  add_executable(${name} ${source} ${alone})
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  if(NOT MSVC)
    target_compile_options(${name} PRIVATE -pedantic-errors)
  endif()
  string(REGEX REPLACE "_c_api$" ".c_api" test ${name})
  add_test(NAME ${test} COMMAND ${name})
endfunction()

# A package config that lets a host say find_package(Vorda) and link
# Vorda::PointQuantize and its siblings.
function(vorda_install_package)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vorda)
  install(EXPORT VordaTargets NAMESPACE Vorda:: DESTINATION ${dir} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VordaConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VordaConfig.cmake INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VordaConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VordaConfig.cmake
                ${PROJECT_BINARY_DIR}/VordaConfigVersion.cmake DESTINATION ${dir}
          COMPONENT development)
endfunction()
