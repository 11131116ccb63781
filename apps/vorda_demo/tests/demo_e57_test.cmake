# The example host on E57 files: a two-scan sample written by the test
# writer (by its content, whatever its name), and the files of ../shared/e57
# when they are there, each with its count and box or its error and exit 2.
#   cmake -DDEMO=<vorda_demo> -DWRITER=<e57_write_sample> -DSAMPLES=<dir> -DWORK=<scratch> -P demo_e57_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

function(run_case name status)
  execute_process(COMMAND "${DEMO}" --quiet ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT "${rc}" STREQUAL "${status}")
    message(SEND_ERROR "case ${name}: status ${rc} (wanted ${status}):\n${out}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect name regex)
  if(NOT last_output MATCHES "${regex}")
    message(SEND_ERROR "case ${name}: output must match \"${regex}\":\n${last_output}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# Catches a demo that does not know E57 by its signature, mixes up the scans
# or loses the pose: the writer prints the count and box the demo must show.
execute_process(COMMAND "${WRITER}" "${WORK}/sample.txt" RESULT_VARIABLE rc OUTPUT_VARIABLE expected)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the sample writer failed: ${rc}")
endif()
string(REGEX MATCH "e57: [0-9,]+ packed" packed_line "${expected}")
string(REGEX MATCH "e57: box [^\n]*" box_line "${expected}")
string(REGEX REPLACE "e57: ([0-9,]+) packed" "\\1" packed "${packed_line}")
run_case(sample 0 "${WORK}/sample.txt")
expect(sample "input: [^\n]*sample.txt: E57, 2 scans \\(\"courtyard\" 3,000, \"tree\" 2,000\\), 5,000 records")
expect(sample "e57 read +5,000 +5,000")
expect(sample "e57 pack +5,000 +${packed} ")
expect(sample "${packed_line}, 177 skipped")
string(REPLACE "." "\\." box_regex "${box_line}")
expect(sample "${box_regex}")
# Catches a streaming mode that reads E57 files otherwise: the same rows
# and box, on several threads.
run_case(sample_stream 0 --stream --threads 3 "${WORK}/sample.txt")
expect(sample_stream "e57 read +5,000 +5,000.*e57 pack +5,000 +${packed} .*streaming, 3 threads")
expect(sample_stream "${box_regex}")

# The real files, when the shared folder is there.
if(EXISTS "${SAMPLES}/ColouredCubeDouble.e57")
  foreach(cube ColouredCubeDouble ColouredCubeFloat)
    run_case(${cube} 0 "${SAMPLES}/${cube}.e57")
    expect(${cube} "E57, 1 scan [^\n]*, 7,680 records")
    expect(${cube} "e57: box x -0\\.500 \\.\\. 0\\.500, y -0\\.500 \\.\\. 0\\.500, z -0\\.500 \\.\\. 0\\.500")
  endforeach()
  run_case(colours 0 "${SAMPLES}/ColourRepresentation.e57")
  expect(colours "153 records")
  expect(colours "e57: box x -0\\.500 \\.\\. 0\\.500, y -0\\.500 \\.\\. 0\\.500, z -0\\.500 \\.\\. 0\\.500")
  foreach(none ZeroPoints ZeroPointsInvalid empty)
    run_case(${none} 2 "${SAMPLES}/${none}.e57")
    expect(${none} "no points")
  endforeach()
  run_case(bad_crc 2 "${SAMPLES}/bad-crc.e57")
  expect(bad_crc "bad-crc\\.e57: bad checksum in page 0 \\(byte offset 0\\)")
  run_case(bad_header 2 "${SAMPLES}/InvalidCVHeader.e57")
  expect(bad_header "InvalidCVHeader\\.e57: scan 0: section id 182, not 1")
else()
  message(STATUS "${SAMPLES} is not there: the real files are left out")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
