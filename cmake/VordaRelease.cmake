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
#   lib<name><major>  one per shared library, named after its soname as
#                     Debian asks (libVordaIndex32Native.so.1:
#                     libvordaindex32native1), so a host that needs one
#                     library pulls in only what that library links, and a
#                     break in one moves only its own soname
#   development       headers, the unversioned .so links, CMake package,
#                     .pc files: one package for all libraries, since the
#                     CMake package and the headers' release macros are one
#                     unit and a -dev package is a build-time matter
#   python            the vorda package under dist-packages, its examples
#   tools             the programs (vorda_lod) and the browser viewer they
#                     serve
# A shared library joins the packages through vorda_install_library(<target>);
# anything else by install(… COMPONENT development|python).
set(VORDA_DEVELOPMENT_PACKAGE libvorda-dev)
set(VORDA_PYTHON_PACKAGE python3-vorda)
set(VORDA_TOOLS_PACKAGE vorda-tools)
# The Debian -dev package of each pkg-config module a library's .pc file
# requires: libvorda-dev depends on them.
set(VORDA_DEV_PACKAGE_OF_proj libproj-dev)
set(VORDA_DEV_PACKAGE_OF_expat libexpat1-dev)

# vorda_runtime_package(<out> <output name>): the Debian package of a shared
# library, its soname lowered with the dots and ".so" dropped.
function(vorda_runtime_package out name)
  string(TOLOWER "lib${name}${PROJECT_VERSION_MAJOR}" pkg)
  set(${out} ${pkg} PARENT_SCOPE)
endfunction()

# vorda_install_manual(<page.N>): a program's manual page, compressed as
# Debian wants it, into the tools package.
function(vorda_install_manual page)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${gz}
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${page} VERBATIM)
  add_custom_target(${name}_manual ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
endfunction()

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

# vorda_install_library(<target> [DESCRIPTION text] [DEV_DEPENDS pkgs]): a
# shared library into a runtime package of its own, its unversioned link
# into the development package. DEV_DEPENDS names the Debian -dev packages
# its .pc file requires (pkg-config reads Requires.private even for a shared
# link). Shared libraries are installed without the executable bit, as
# Debian wants them.
function(vorda_install_library target)
  cmake_parse_arguments(A "" "DESCRIPTION" "DEV_DEPENDS" ${ARGN})
  get_target_property(name ${target} OUTPUT_NAME)
  vorda_runtime_package(pkg ${name})
  install(TARGETS ${target} EXPORT VordaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${pkg} NAMELINK_COMPONENT development
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${pkg})
  set_property(GLOBAL APPEND PROPERTY VORDA_RUNTIME_PACKAGES ${pkg})
  set_property(GLOBAL APPEND PROPERTY VORDA_DEV_DEPENDS ${A_DEV_DEPENDS})
  set_property(GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_LIBRARY ${name})
  set_property(GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_DESCRIPTION "${A_DESCRIPTION}")
  set_property(GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_EXPORTS
               ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)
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
  set(contact "The Vorda developers <vorda@example.org>")
  get_property(runtimes GLOBAL PROPERTY VORDA_RUNTIME_PACKAGES)
  get_property(dev_depends GLOBAL PROPERTY VORDA_DEV_DEPENDS)
  list(REMOVE_DUPLICATES dev_depends)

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
       "  * Release ${version}; CHANGELOG.md in ${VORDA_DEVELOPMENT_PACKAGE}'s documentation says\n"
       "    what each library offers.\n\n"
       " -- ${contact}  ${stamp}\n")
  execute_process(COMMAND gzip -9nfk ${debian}/changelog RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog failed")
  endif()
  # The machine-readable copyright format (DEP-5).
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(STRIP "${license}" license)
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
  file(WRITE ${debian}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: vorda\n\n"
       "Files: *\n"
       "Copyright: 2026 The Vorda developers\n"
       "License: MIT\n ${license}\n")
  get_cmake_property(components COMPONENTS)
  set(tools)
  if("tools" IN_LIST components)
    set(tools ${VORDA_TOOLS_PACKAGE})
  endif()
  foreach(pkg IN LISTS runtimes ITEMS ${VORDA_DEVELOPMENT_PACKAGE} ${VORDA_PYTHON_PACKAGE} ${tools})
    set(component ${pkg})
    if(pkg STREQUAL VORDA_DEVELOPMENT_PACKAGE)
      set(component development)
    elseif(pkg STREQUAL VORDA_PYTHON_PACKAGE)
      set(component python)
    elseif(pkg STREQUAL VORDA_TOOLS_PACKAGE)
      set(component tools)
    endif()
    install(FILES ${debian}/copyright ${debian}/changelog.gz
            DESTINATION ${doc}/${pkg} COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${doc}/${VORDA_DEVELOPMENT_PACKAGE}
          COMPONENT development)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vorda)
  set(CPACK_PACKAGE_VENDOR "The Vorda developers")
  set(CPACK_PACKAGE_CONTACT "${contact}")
  set(CPACK_PACKAGE_VERSION ${version})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL ${runtimes} development python)
  if(tools)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${debian}/triggers "activate-noawait ldconfig\n")

  # Each library's package: its own soname, the Depends dpkg-shlibdeps finds
  # for what it links, a symbols file listing its exports (all present since
  # the first release of this major version), and the ldconfig trigger.
  set(dependents)
  foreach(pkg IN LISTS runtimes)
    string(TOUPPER ${pkg} P)
    get_property(name GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_LIBRARY)
    get_property(what GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_DESCRIPTION)
    get_property(exports GLOBAL PROPERTY VORDA_PACKAGE_${pkg}_EXPORTS)
    file(STRINGS ${exports} symbols REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    list(SORT symbols)
    set(symbols_file "lib${name}.so.${PROJECT_VERSION_MAJOR} ${pkg} #MINVER#\n")
    foreach(sym IN LISTS symbols)
      string(APPEND symbols_file " ${sym}@Base ${PROJECT_VERSION_MAJOR}.0.0\n")
    endforeach()
    file(WRITE ${debian}/${pkg}/symbols "${symbols_file}")
    configure_file(${debian}/triggers ${debian}/${pkg}/triggers COPYONLY)
    set(CPACK_DEBIAN_${P}_PACKAGE_NAME ${pkg})
    set(CPACK_DEBIAN_${P}_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_${P}_PACKAGE_SHLIBDEPS ON)
    # 1.0.0 shipped every library in one package, libvorda1: an upgrade
    # takes the files over from it.
    set(CPACK_DEBIAN_${P}_PACKAGE_BREAKS "libvorda1 (<< 1.0.1~)")
    set(CPACK_DEBIAN_${P}_PACKAGE_REPLACES "libvorda1 (<< 1.0.1~)")
    set(CPACK_DEBIAN_${P}_PACKAGE_CONTROL_EXTRA "${debian}/${pkg}/triggers;${debian}/${pkg}/symbols")
    string(CONCAT CPACK_COMPONENT_${P}_DESCRIPTION "${what}\n"
        "This package holds the shared library lib${name}.so.${PROJECT_VERSION_MAJOR}.\n"
        "It is one of the Vorda libraries with flat C interfaces for exact\n"
        "per-point work in point-cloud software; the headers, CMake package and\n"
        "pkg-config files are in ${VORDA_DEVELOPMENT_PACKAGE}.")
    list(APPEND dependents "${pkg} (= ${version})")
  endforeach()
  list(JOIN dependents ", " dependents)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${VORDA_DEVELOPMENT_PACKAGE})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  list(JOIN dev_depends ", " dev_depends)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${dependents}, ${dev_depends}")
  string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "Vorda point-cloud libraries - development files\n"
      "The public C headers (each one the manual of its library), the unversioned\n"
      "shared library links, the CMake package (find_package(Vorda)) and the\n"
      "pkg-config files of the Vorda libraries: the five point libraries and the\n"
      "host-side file readers.")

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${VORDA_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, ${dependents}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
  # Byte-compiled on install and cleaned on removal, as dh_python3 does, so
  # a purge leaves no .pyc behind.
  file(WRITE ${debian}/python/postinst
       "#!/bin/sh\nset -e\nif [ \"$1\" = configure ] && command -v py3compile >/dev/null 2>&1; then\n"
       "\tpy3compile -p ${VORDA_PYTHON_PACKAGE}\nfi\n")
  file(WRITE ${debian}/python/prerm
       "#!/bin/sh\nset -e\nif command -v py3clean >/dev/null 2>&1; then\n"
       "\tpy3clean -p ${VORDA_PYTHON_PACKAGE}\nelse\n"
       "\tdpkg -L ${VORDA_PYTHON_PACKAGE} | sed -n 's/\\.py$/.pyc/p' | while read -r f; do\n"
       "\t\trm -f \"$(dirname \"$f\")/__pycache__/$(basename \"$f\" .pyc)\".*.pyc\n"
       "\tdone\nfi\n")
  file(CHMOD ${debian}/python/postinst ${debian}/python/prerm
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${debian}/python/postinst;${debian}/python/prerm")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
      "Vorda point-cloud libraries - Python 3 bindings\n"
      "The vorda package: the Vorda libraries and file readers on NumPy arrays\n"
      "through ctypes, with every failing status raised as an exception that\n"
      "names the argument.")

  # The programs link the libraries of this build, which dpkg-shlibdeps
  # cannot place in a package: the library packages are named here, and the
  # rest of what the programs link is found after packing (finish_debs.cmake).
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VORDA_TOOLS_PACKAGE})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${dependents}, proj-data")
  string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
      "Vorda point-cloud tools - level-of-detail tile sets and their viewer\n"
      "vorda_lod turns E57, LAS, raw and text scans of any size into a\n"
      "level-of-detail tile set, out of core and on all cores, and serves it\n"
      "with the browser viewer (vorda_lod serve).")

  # CPack writes no Multi-Arch field and keeps the compiler's .comment
  # sections: a script of ours finishes each package after CPack made it.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/finish_debs.cmake)
  set(CPACK_VORDA_MULTIARCH_SAME "${runtimes};${VORDA_DEVELOPMENT_PACKAGE}")
  set(CPACK_VORDA_LDCONFIG_TRIGGERED "${runtimes}")
  set(CPACK_VORDA_SHLIBDEPS_AFTER "${VORDA_TOOLS_PACKAGE}")
  set(CPACK_VORDA_OWN_LIBRARY_DIR "${VORDA_LIBRARY_OUTPUT_DIR}")
  include(CPack)
endfunction()
