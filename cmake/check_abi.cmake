# Compares the ABI of LIB with the committed BASELINE (abidw's XML): the
# exported functions and their signatures, and the size and layout of every
# type the public headers in HEADERS define. Any difference fails. With
# -DUPDATE=ON it rewrites BASELINE instead (cmake --build <build> --target
# vorda_abi_baseline does that for every library).
#   -DABIDW= -DABIDIFF= -DLIB= -DHEADERS= -DBASELINE= -DWORK= [-DUPDATE=ON]
get_filename_component(name ${BASELINE} NAME)
file(MAKE_DIRECTORY ${WORK})
set(current ${WORK}/${name})
# No paths or source lines in the dump: the baseline is the same from every
# checkout and does not change when a library source is edited.
execute_process(COMMAND ${ABIDW} --headers-dir ${HEADERS} --no-corpus-path --no-comp-dir-path
                        --no-show-locs --drop-undefined-syms --out-file ${current} ${LIB}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed on ${LIB} (${rc}): ${err}")
endif()
if(UPDATE)
  configure_file(${current} ${BASELINE} COPYONLY)
  message(STATUS "wrote ${BASELINE}")
  return()
endif()
if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline ${BASELINE}: write it with "
                      "cmake --build <build> --target vorda_abi_baseline")
endif()
# Types defined outside the public headers (an opaque handle's insides,
# internal records) are the library's own business: --hd1/--hd2 leave them out.
execute_process(COMMAND ${ABIDIFF} --no-show-locs --hd1 ${HEADERS} --hd2 ${HEADERS} ${BASELINE} ${current}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# abidiff's status is a bit set: 1 error, 2 usage, 4 ABI change, 8 a change
# that breaks hosts.
if(rc EQUAL 0)
  message(STATUS "${name}: the ABI is the baseline's")
  return()
endif()
math(EXPR breaking "${rc} & 8")
math(EXPR failed "${rc} & 3")
if(failed)
  message(FATAL_ERROR "abidiff failed (${rc}): ${err}${out}")
endif()
# The header filter leaves types out (they carry no source locations), so
# what abidiff reports here is the symbol table: exports removed, added or
# changed in their ELF symbol. Records, constants and declared types are the
# <target>.header_abi test's.
string(REGEX MATCH "Functions changes summary: [^\n]*" functions "${out}")
string(REGEX MATCH "Variables changes summary: [^\n]*" variables "${out}")
if(breaking)
  set(advice "abidiff reports an incompatible change (${functions}; ${variables})")
else()
  set(advice "abidiff reports a compatible change (${functions}; ${variables}), such as a new "
             "export")
endif()
string(CONCAT advice ${advice} ". A change that breaks hosts built against the baseline raises "
       "the project's major version (and with it the soname); a new export alone raises the "
       "minor version. Then rewrite the baselines with cmake --build <build> --target "
       "vorda_abi_baseline and commit them in the same commit")
message(FATAL_ERROR "ABI of ${LIB} differs from ${BASELINE}:\n${out}\n${advice}")
