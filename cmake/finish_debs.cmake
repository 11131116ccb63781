# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# gives the library and -dev packages "Multi-Arch: same", which CPack cannot
# write, drops the compiler's .comment sections from their ELF files, which
# CPack's strip keeps, and the ldconfig scripts CPack adds beside the
# libraries' ldconfig trigger. Each package is unpacked, changed, its md5sums
# written anew, and packed again in place.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(OBJCOPY objcopy REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Package OUTPUT_VARIABLE pkg
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(tree ${CPACK_PACKAGE_DIRECTORY}/_finish/${pkg})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY}/_finish)
  execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  set(sums)
  foreach(f IN LISTS files)
    if(f MATCHES "^DEBIAN/" OR IS_SYMLINK ${tree}/${f})
      continue()
    endif()
    file(READ ${tree}/${f} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${OBJCOPY} --remove-section=.comment ${tree}/${f}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(MD5 ${tree}/${f} md5)
    string(APPEND sums "${md5}  ${f}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  # CPack adds postinst and postrm scripts that call ldconfig to every
  # package with a library under /usr/lib; the libraries' packages carry the
  # ldconfig trigger instead, as Debian asks, and no scripts of their own.
  if(pkg IN_LIST CPACK_VORDA_LDCONFIG_TRIGGERED)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  endif()
  # A program package's Depends: what dpkg-shlibdeps finds for its ELF
  # files, leaving out this build's own libraries (named in the control
  # file already).
  if(pkg IN_LIST CPACK_VORDA_SHLIBDEPS_AFTER)
    set(elves)
    foreach(f IN LISTS files)
      if(NOT f MATCHES "^DEBIAN/" AND NOT IS_SYMLINK ${tree}/${f})
        file(READ ${tree}/${f} magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
          list(APPEND elves ${tree}/${f})
        endif()
      endif()
    endforeach()
    set(work ${CPACK_PACKAGE_DIRECTORY}/_finish/shlibdeps)
    file(MAKE_DIRECTORY ${work}/debian)
    file(WRITE ${work}/debian/control "Source: vorda\n\nPackage: ${pkg}\nArchitecture: any\n")
    execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info -l${CPACK_VORDA_OWN_LIBRARY_DIR} ${elves}
                    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE err
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-shlibdeps failed on ${pkg}: ${err}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "(\nDepends: [^\n]*)" "\\1, ${found}" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  if(pkg IN_LIST CPACK_VORDA_MULTIARCH_SAME)
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\nMulti-Arch: [^\n]*" "" control "${control}")
    string(REGEX REPLACE "(\nPriority: [^\n]*)" "\\1\nMulti-Arch: same" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
file(REMOVE_RECURSE ${CPACK_PACKAGE_DIRECTORY}/_finish)
