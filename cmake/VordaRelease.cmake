# A release: one version, the ABI kept against a committed baseline, and the
# Debian packages.
#
# The version is set once, in project(VERSION …). It becomes the libraries'
# file version (libVordaFooNative.so.<major>.<minor>.<patch>, soname
# .so.<major>), the pkg-config and CMake package versions, the Python
# package's __version__ (checked in python/CMakeLists.txt), the demo's
# --version, and the VORDA_VERSION macros of every public header (checked
# here: a header with other numbers stops the configure step).
#
# Install components, one per Debian package:
#   runtime      the shared libraries and their sonames
#   development  headers, the unversioned .so links, CMake package, .pc files
#   python       the vorda package under dist-packages, and its examples
# A further installed library or file joins a package by naming its
# component in install(… COMPONENT runtime); a shared library of the
# runtime package uses vorda_install_library(<target>).
set(VORDA_RUNTIME_PACKAGE libvorda${PROJECT_VERSION_MAJOR})
set(VORDA_DEVELOPMENT_PACKAGE libvorda-dev)
set(VORDA_PYTHON_PACKAGE python3-vorda)

# vorda_check_header_version(<include dir>): every header below the folder
# must state the project version in VORDA_VERSION and its three parts.
function(vorda_check_header_version dir)
  file(GLOB_RECURSE headers ${dir}/*.h)
  set(want "VORDA_VERSION=\"${PROJECT_VERSION}\";VORDA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}"
           "VORDA_VERSION_MINOR=${PROJECT_VERSION_MINOR};VORDA_VERSION_PATCH=${PROJECT_VERSION_PATCH}")
  list(SORT want)
  foreach(h IN LISTS headers)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${h})
    file(STRINGS ${h} lines REGEX "^#define VORDA_VERSION(_MAJOR|_MINOR|_PATCH)? ")
    set(got)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#define ([A-Z_]+) +([^ ]+).*" "\\1=\\2" pair "${line}")
      list(APPEND got "${pair}")
    endforeach()
    list(SORT got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${h} states the release as ${got}; the project is ${PROJECT_VERSION}: "
                          "give it #define lines for ${want}")
    endif()
  endforeach()
endfunction()

# vorda_install_library(<target>): a shared library into the runtime package,
# its unversioned link into the development package. Shared libraries are
# installed without the executable bit, as Debian wants them.
function(vorda_install_library target)
  install(TARGETS ${target} EXPORT VordaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

# vorda_add_abi_check(<target> <include dir>): the test <target>.abi compares
# the library's ABI (exported functions, their signatures and every type the
# public header defines) with abi/<file name>.abi, written by abidw from
# abigail-tools. abidw reads the types from DWARF, so the library's objects
# carry -g (it does not change the code); packages are stripped. The target
# vorda_abi_baseline rewrites the baselines after an intended change. The
# baselines are dumps of the x86-64 libraries: a cross build leaves the check
# out, since abidiff counts the other ELF architecture as a change.
find_program(VORDA_ABIDW abidw)
find_program(VORDA_ABIDIFF abidiff)
function(vorda_add_abi_check target inc)
  if(NOT VORDA_BUILD_TESTS OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING
     OR VORDA_SANITIZE OR VORDA_BUILD_FUZZ OR NOT VORDA_ABIDW OR NOT VORDA_ABIDIFF)
    return()
  endif()
  target_compile_options(${target}_objects PRIVATE -g)
  get_target_property(name ${target} OUTPUT_NAME)
  set(args -DABIDW=${VORDA_ABIDW} -DABIDIFF=${VORDA_ABIDIFF} -DLIB=$<TARGET_FILE:${target}>
           -DHEADERS=${inc} -DBASELINE=${PROJECT_SOURCE_DIR}/abi/${name}.abi
           -DWORK=${PROJECT_BINARY_DIR}/abi)
  add_test(NAME ${target}.abi
           COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/check_abi.cmake)
  if(NOT TARGET vorda_abi_baseline)
    add_custom_target(vorda_abi_baseline)
  endif()
  add_custom_target(${target}_abi_baseline
    COMMAND ${CMAKE_COMMAND} ${args} -DUPDATE=ON -P ${PROJECT_SOURCE_DIR}/cmake/check_abi.cmake
    DEPENDS ${target} VERBATIM)
  add_dependencies(vorda_abi_baseline ${target}_abi_baseline)

  # What the header itself promises: record sizes and field offsets, every
  # status and constant value, every export's declared type
  # (abi/header_abi.py, through libclang). abidiff above sees the symbols;
  # this sees what a host compiles against.
  file(GLOB headers ${inc}/vorda/*.h)
  foreach(h IN LISTS headers)
    get_filename_component(hname ${h} NAME)
    set(hargs ${VORDA_PYTHON} ${PROJECT_SOURCE_DIR}/abi/header_abi.py ${h} -I ${inc})
    add_test(NAME ${target}.header_abi
             COMMAND ${hargs} --check ${PROJECT_SOURCE_DIR}/abi/${hname}.txt)
    add_custom_target(${target}_header_abi_baseline
      COMMAND ${hargs} --write ${PROJECT_SOURCE_DIR}/abi/${hname}.txt VERBATIM)
    add_dependencies(vorda_abi_baseline ${target}_header_abi_baseline)
  endforeach()
endfunction()

# vorda_packaging(): CPack's Debian packages, one per component. Made from a
# build configured with -DCMAKE_INSTALL_PREFIX=/usr (./build.sh package).
function(vorda_packaging)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc)
  set(version ${PROJECT_VERSION})
  set(runtime ${VORDA_RUNTIME_PACKAGE})
  set(contact "The Vorda developers <vorda@example.org>")

  # Debian wants a copyright file and a changelog in each package's doc
  # folder. The changelog entry takes its date from CHANGELOG.md's entry of
  # this release, so the packages come out the same on every build.
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md entry
       REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  if(NOT entry)
    message(FATAL_ERROR "CHANGELOG.md has no entry \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
  endif()
  string(REGEX REPLACE ".*- ([0-9]+-[0-9]+-[0-9]+).*" "\\1" date "${entry}")
  execute_process(COMMAND date -u -R -d "${date} 12:00"
                  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(debian ${PROJECT_BINARY_DIR}/debian)
  file(WRITE ${debian}/changelog
       "vorda (${version}) unstable; urgency=medium\n\n"
       "  * Release ${version}; CHANGELOG.md in ${runtime}'s documentation says what\n"
       "    each library offers.\n\n"
       " -- ${contact}  ${stamp}\n")
  execute_process(COMMAND gzip -9nfk ${debian}/changelog RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog failed")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
  file(WRITE ${debian}/copyright
       "Upstream-Name: vorda\n\n"
       "Files: *\n"
       "Copyright: 2026 The Vorda developers\n"
       "License: MIT\n ${license}")
  foreach(component IN ITEMS runtime development python)
    string(TOUPPER ${component} c)
    install(FILES ${debian}/copyright ${debian}/changelog.gz
            DESTINATION ${doc}/${VORDA_${c}_PACKAGE} COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${doc}/${runtime}
          COMPONENT runtime)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vorda)
  set(CPACK_PACKAGE_VENDOR "The Vorda developers")
  set(CPACK_PACKAGE_CONTACT "${contact}")
  set(CPACK_PACKAGE_VERSION ${version})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL runtime development python)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  file(WRITE ${debian}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian}/triggers)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "Vorda point-cloud libraries\n"
      "Five native libraries with flat C interfaces for exact per-point work:\n"
      "level-of-detail splits and the quantized encoder for 29-byte raw points,\n"
      "vetting and packing of E57 scan records, a delta codec for increasing index\n"
      "lists, in-place index packing between 64 and 32 bits, and EPSG-to-EPSG\n"
      "georeferencing over PROJ.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${VORDA_DEVELOPMENT_PACKAGE})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # The georeferencing .pc file requires proj's (Requires.private), which
  # pkg-config reads even for a shared link.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime} (= ${version}), libproj-dev")
  string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "Vorda point-cloud libraries - development files\n"
      "The public C headers (each one the manual of its library), the unversioned\n"
      "shared library links, the CMake package (find_package(Vorda)) and the\n"
      "pkg-config files of the five Vorda libraries.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${VORDA_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, ${runtime} (= ${version})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
  string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
      "Vorda point-cloud libraries - Python 3 bindings\n"
      "The vorda package: the five Vorda libraries on NumPy arrays through ctypes,\n"
      "with every failing status raised as an exception that names the argument.")

  include(CPack)
endfunction()
