# Runs PROBE and compares its lines with BASELINE; -DUPDATE=ON rewrites it.
# EMULATOR (a cross build's, its words joined by "|") runs it; a Windows
# program's lines end in CR LF.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROBE} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} failed (${rc})")
endif()
string(REPLACE "\r\n" "\n" out "${out}")
if(UPDATE)
  file(WRITE ${BASELINE} "${out}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()
file(READ ${BASELINE} want)
if(NOT out STREQUAL want)
  string(REPLACE "\n" ";" got_lines "${out}")
  string(REPLACE "\n" ";" want_lines "${want}")
  set(changed ${got_lines})
  list(REMOVE_ITEM changed ${want_lines})
  set(gone ${want_lines})
  list(REMOVE_ITEM gone ${got_lines})
  message(FATAL_ERROR "record sizes or interface values differ from ${BASELINE}\n"
                      "  now: ${changed}\n  baseline: ${gone}\n"
                      "A host built against the baseline breaks: raise the major version, then "
                      "cmake --build <build> --target vorda_abi_baseline and commit both")
endif()
message(STATUS "record sizes and interface values are the baseline's")
