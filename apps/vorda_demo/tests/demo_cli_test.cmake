# End-to-end test of the example host: runs vorda_demo on the built-in
# sample, on files it saved itself and on malformed files, and checks each
# exit status and message. A crash shows up as a status that is not a number.
#   cmake -DDEMO=<vorda_demo> -DCHECK=<demo_output_check> -DWORK=<scratch folder> -P demo_cli_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Fixtures. Raw records with every byte 'A' are finite doubles with a flag
# byte of 65, which the packer refuses.
file(WRITE "${WORK}/short.e57" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")  # 41 bytes
string(REPEAT "A" 40 record)
file(WRITE "${WORK}/flags.e57" "${record}")
file(WRITE "${WORK}/empty.e57" "")
file(WRITE "${WORK}/good.txt" "# x y z intensity r g b\n500000.5 5400000.25 101.0 12 200 100 50\n\n500001.5 5400001.25 102.0 13 201 101 51\n500002.5 5400002.25 103.0 14 202 102 52\r\n500003.5 5400003.25 104.0 15 203 103 53\n500004.5 5400004.25 105.0 16 204 104 54\n")
file(WRITE "${WORK}/word.txt" "1 2 3 4 5 6 7\n1 2 3 4 5 6 7\n1 abc 3 4 5 6 7\n")
file(WRITE "${WORK}/fields.txt" "1 2 3 4 5 6 7\n1 2 3 4 5 6\n")
file(WRITE "${WORK}/many.txt" "1 2 3 4 5 6 7 8\n")
file(WRITE "${WORK}/intensity.txt" "1 2 3 300 5 6 7\n")
file(WRITE "${WORK}/fraction.txt" "1 2 3 4.5 5 6 7\n")
file(WRITE "${WORK}/colour.txt" "1 2 3 4 5 256 7\n")
file(WRITE "${WORK}/infinite.txt" "1 2 inf 4 5 6 7\n")
file(WRITE "${WORK}/comments.txt" "# nothing but a comment\n\n")
file(WRITE "${WORK}/wide.txt" "500000 5400000 0 1 1 1 1\n502000 5400000 0 1 1 1 1\n501000 5400005 0 1 1 1 1\n")
file(WRITE "${WORK}/occupied" "a file where the output folder should go")
# In UTM zone 32N the first point lies in the area of use, the second west of it.
file(WRITE "${WORK}/half_inside.csv" "500000,5400000,100,1,2,3,4\n100000,5400000,100,1,2,3,4\n")
file(WRITE "${WORK}/outside.txt" "100000 5400000 100 1 2 3 4\n100000 5400001 100 1 2 3 4\n")
file(WRITE "${WORK}/huge.txt" "1e300 5400000 100 1 2 3 4\n-1e300 5400001 100 1 2 3 4\n0 0 0 1 1 1 1\n")
file(READ "${WORK}/good.txt" good)
string(REPLACE " " "," good_csv "${good}")
file(WRITE "${WORK}/good.csv" "${good_csv}")
file(WRITE "${WORK}/GOOD.TXT" "${good}")
file(WRITE "${WORK}/good_no_extension" "${good}")
file(WRITE "${WORK}/-dash.txt" "${good}")
file(WRITE "${WORK}/signature.e57" "ASTM-E57\n")

set(failures 0)
set(last_output "")

# run_case(<name> <expected status> <regex the output must match> [args...]),
# with the environment settings in case_env.
# and stdin from case_input. It runs in WORK, so that relative names work.
set(case_env "")
set(case_input "/dev/null")
function(run_case name status regex)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${case_env} "${DEMO}" --quiet ${ARGN}
                  WORKING_DIRECTORY "${WORK}" INPUT_FILE "${case_input}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT "${rc}" STREQUAL "${status}" OR NOT out MATCHES "${regex}")
    message(SEND_ERROR "case ${name}: status ${rc} (wanted ${status}), output must match \"${regex}\":\n${out}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# comparable(<var> <output>): the output without what varies from run to run
# (the input line, times, the table's rules, the timing notes). CMake's "^"
# matches at every replacement, so the first line is cut by position.
function(comparable var text)
  string(FIND "${text}" "\n" first_end)
  math(EXPR first_end "${first_end} + 1")
  string(SUBSTRING "${text}" ${first_end} -1 text)
  string(REGEX REPLACE "[ ]+[0-9.]+[ ]+[0-9.-]+[ ]+(ok|skipped|partial|refused|FAILED)" "" text "${text}")  # times vary
  string(REGEX REPLACE "\n(stage |---|index delta: decoding|output: |threads: |run: |stream: |wall time: )[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ ]+" " " text "${text}")  # column widths follow the times
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# same_folders(<name> <dir a> <dir b>): b holds the files of a, byte for byte, and no others.
function(same_folders name a b)
  file(GLOB in_a RELATIVE "${a}" "${a}/*")
  file(GLOB in_b RELATIVE "${b}" "${b}/*")
  list(SORT in_a)
  list(SORT in_b)
  set(bad "")
  if(NOT in_a STREQUAL in_b OR in_a STREQUAL "")
    set(bad "files [${in_a}] against [${in_b}]")
  endif()
  foreach(f IN LISTS in_a)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}/${f}" "${b}/${f}" RESULT_VARIABLE differ)
    if(differ)
      string(APPEND bad " ${f} differs;")
    endif()
  endforeach()
  if(bad)
    message(SEND_ERROR "case ${name}: ${b} is not ${a}: ${bad}")
    math(EXPR f "${failures} + 1")
    set(failures ${f} PARENT_SCOPE)
  endif()
endfunction()

# Catches a stage left out of the walk or a crash on the built-in sample.
run_case(sample 0 "e57 pack +20,000 .*split \\(streaming\\).*split \\(indexed\\).*quantize sample.*quantize lower.*quantize upper.*index delta lower.*index delta upper.*index32 pack\\+unpack.*georeference"
         --points 20000)
if(NOT last_output MATCHES "same samples and halves" OR NOT last_output MATCHES "scalar and SSE2 encoders give the same bytes")
  message(SEND_ERROR "case sample: the cross-checks are missing:\n${last_output}")
  math(EXPR failures "${failures} + 1")
endif()
set(sample_output "${last_output}")

# Catches a raw-file reader that reads records differently from the
# generator: the saved scan must give the very same table.
run_case(saved_scan 0 "raw E57Records" --points 20000 --save-scan "${WORK}/scan.e57" --out "${WORK}/out")
# Only the synthetic scan's legend explains its columns and rows.
string(REGEX REPLACE "\n  columns of rows [^\n]*(\n                                 [^\n]*)*" "" a "${sample_output}")
comparable(a "${a}")
comparable(b "${last_output}")
if(NOT a STREQUAL b)
  message(SEND_ERROR "case saved_scan: the saved scan gives another result:\n${a}\n----\n${b}")
  math(EXPR failures "${failures} + 1")
endif()
file(SIZE "${WORK}/scan.e57" scan_size)
if(NOT scan_size EQUAL 800000)
  message(SEND_ERROR "case saved_scan: scan.e57 holds ${scan_size} bytes, not 40 * 20000")
  math(EXPR failures "${failures} + 1")
endif()

# Catches an output folder that lacks a file or whose sizes do not match the
# records and lists the manifest announces.
foreach(f manifest.txt sample.q14 lower.q14 upper.q14 lower.idd upper.idd sample.ply lower.ply upper.ply preview.png)
  if(NOT EXISTS "${WORK}/out/${f}")
    message(SEND_ERROR "case saved_scan: ${f} was not written")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(READ "${WORK}/out/manifest.txt" manifest)
foreach(set sample lower upper)
  if(manifest MATCHES "file ${set}.q14 records ([0-9]+) ")
    math(EXPR want "${CMAKE_MATCH_1} * 14")
    file(SIZE "${WORK}/out/${set}.q14" got)
    if(NOT got EQUAL want)
      message(SEND_ERROR "case saved_scan: ${set}.q14 holds ${got} bytes, the manifest says ${want}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    message(SEND_ERROR "case saved_scan: the manifest does not describe ${set}.q14:\n${manifest}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Catches a text reader that miscounts lines or mishandles comments, blank
# lines and CRLF ends, a run smaller than its sample that goes unexplained,
# and an indexed split whose row leaves the samples out of its points.
run_case(text_file 0 "good.txt: text, 5 points on 7 lines; coordinates in EPSG:32632, WGS 84 / UTM zone 32N.*e57 pack +5 +5.*split \\(indexed\\) +5 +5 .*10 samples asked, but the run has only 5 points"
         --samples 10 "${WORK}/good.txt")
# Catches a format taken from the name alone: commas, an upper-case name, no
# name at all and stdin are text by their content; a raw file under any name
# is raw; an E57 file is recognised and refused, not read as records.
run_case(csv_file 0 "good.csv: text, 5 points" "${WORK}/good.csv")
run_case(upper_case_name 0 "GOOD.TXT: text, 5 points" "${WORK}/GOOD.TXT")
run_case(no_extension 0 "good_no_extension: text, 5 points" "${WORK}/good_no_extension")
set(case_input "${WORK}/good.csv")
run_case(stdin 0 "stdin: text, 5 points" -)
set(case_input "/dev/null")
configure_file("${WORK}/scan.e57" "${WORK}/scan_copy.CSV.bin" COPYONLY)
run_case(raw_by_content 0 "scan_copy.CSV.bin: 20,000 raw E57Records" "${WORK}/scan_copy.CSV.bin")
run_case(e57_signature 2 "signature.e57: truncated: 9 bytes, less than the first page" "${WORK}/signature.e57")
run_case(e57_forced 2 "good.txt: not an E57 file" --format=e57 "${WORK}/good.txt")
# Catches --epsg codes the stage cannot carry (geographic, geocentric,
# unknown) and PROJ data directories named that cannot serve, accepted as
# "skipped" or run into nonsense with status 0. Each is found before any
# work: the scan that --save-scan would write is never made.
foreach(c "4326;geographic" "4979;geographic" "4978;geocentric" "999999;Unsupported, missing")
  list(GET c 0 code)
  list(GET c 1 why)
  run_case(epsg_${code} 2 "--epsg ${code}[^\n]*${why}" --points 5000 --epsg ${code} --save-scan "${WORK}/never.e57")
endforeach()
run_case(no_proj_data 2 "PROJ data directory \"[^\"]*/nonexistent\": No such file" --points 5000
         --proj-data "${WORK}/nonexistent" --save-scan "${WORK}/never.e57")
if(EXISTS "${WORK}/never.e57")
  message(SEND_ERROR "a bad --epsg or --proj-data was found only after the work began")
  math(EXPR failures "${failures} + 1")
endif()
# Catches a data directory from the environment that is ignored, or one that
# wins over the command line.
set(case_env "VORDA_PROJ_DATA=${WORK}/from-env")
run_case(env_proj_data 2 "\"[^\"]*/from-env\": No such file" --points 5000)
run_case(option_over_env 2 "\"[^\"]*/from-option\": No such file" --points 5000 --proj-data "${WORK}/from-option")
set(case_env "")
# Catches the input line naming a CRS that was not used.
run_case(other_crs 0 "coordinates in EPSG:25832, ETRS89 / UTM zone 32N" --points 5000 --epsg 25832)
# Catches a run too wide for 24-bit records that fails the run instead of
# being reported, "partial" for a stage that no point went through, and
# points all outside the CRS accepted with status 0.
run_case(wide_run 0 "quantize +[- ]+skipped.*georeference +3 +3 .* ok.*spans 2000.000 m on x"
         --samples 3 "${WORK}/wide.txt")
# Catches a quantizer box the encoder refuses: in single precision a point at
# the maximum of a box some 400 m wide comes back above it by more than the
# encoder lets pass; the manifest names the box used.
file(WRITE "${WORK}/wide_box.txt" "-185.81148520361063 0 0 0 0 0 0\n211.0394687591168 0 0 0 0 0 0\n0 1 1 0 0 0 0\n")
run_case(wide_box 0 "quantize sample +1 +1 .* ok.*quantize: box maximum raised to x 211.039483, y 1.000000, z 1.000000"
         --out "${WORK}/wide_box" "${WORK}/wide_box.txt")
file(STRINGS "${WORK}/wide_box/manifest.txt" box_line REGEX "^box_max ")
if(NOT box_line MATCHES "^box_max 211.03948[0-9]+ 1 1$")
  message(SEND_ERROR "case wide_box: the manifest does not give the raised box: ${box_line}")
  math(EXPR failures "${failures} + 1")
endif()
run_case(half_inside 0 "georeference +2 +1 .*partial.*1 of 2 points refused; first: sample point 1: Input is outside"
         --samples 2 "${WORK}/half_inside.csv")
run_case(all_outside 2 "georeference +2 +0 .*refused.*none of the 2 sample points lies in the area of use of EPSG:32632"
         --samples 2 --epsg 32632 "${WORK}/outside.txt")
# The default CRS is a guess for a file: coordinates in another frame (a scan
# in its own frame) skip the stage instead of failing a run that went well.
run_case(all_outside_default 0 "georeference +2 +0 .*skipped.*none of the 2 sample points lies in the area of use of EPSG:32632, the default CRS"
         --samples 2 "${WORK}/outside.txt")
# Catches numbers printed in full, 300 digits of them.
# None of these points lies in the default CRS's area of use, which the
# run's own georeferencing finds even without samples: skipped, as for them.
run_case(huge 0 "georeference run +- +- .*skipped.*box x -1e\\+300 \\.\\. 1e\\+300.*spans 2e\\+300 m on x"
         --samples 0 "${WORK}/huge.txt")
if(last_output MATCHES "[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]")
  message(SEND_ERROR "case huge: a number of 20 digits or more:\n${last_output}")
  math(EXPR failures "${failures} + 1")
endif()
# Catches a message cut short: a path of some 700 characters, whole.
string(REPEAT "long-folder-name-" 40 long)
run_case(long_path 2 "${long}/missing.txt: cannot open" "${WORK}/${long}/missing.txt")

# Catches a FIFO that is waited on for ever, as the input or as the manifest
# of the output folder: both are refused at once.
file(MAKE_DIRECTORY "${WORK}/fifo_out")
execute_process(COMMAND mkfifo "${WORK}/fifo.txt" "${WORK}/fifo_out/manifest.txt")
foreach(c "fifo_input;fifo.txt: not a regular file;${WORK}/fifo.txt"
          "fifo_manifest;fifo_out: the output folder is not empty;--points;2000;--out;${WORK}/fifo_out")
  list(POP_FRONT c name regex)
  execute_process(COMMAND "${DEMO}" --quiet ${c} TIMEOUT 20 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc STREQUAL "2" OR NOT out MATCHES "${regex}")
    message(SEND_ERROR "case ${name}: status ${rc} (wanted 2, at once), output must match \"${regex}\":\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Catches malformed input that crashes, passes, or is reported without what
# was wrong and where.
run_case(missing 2 "missing.e57: cannot open: No such file" "${WORK}/missing.e57")
run_case(folder 2 "not a regular file" "${WORK}")
run_case(short_raw 2 "size 41 bytes is not a multiple of 40" "${WORK}/short.e57")
run_case(bad_record 2 "record 0 \\(byte offset 0\\): colour_invalid flag is 65, not 0 or 1" "${WORK}/flags.e57")
run_case(empty_raw 2 "no points" "${WORK}/empty.e57")
run_case(bad_word 2 "word.txt:3: y \"abc\" is not a number" "${WORK}/word.txt")
run_case(few_fields 2 "fields.txt:2: 6 fields; expected 7" "${WORK}/fields.txt")
run_case(many_fields 2 "many.txt:1: more than 7 fields" "${WORK}/many.txt")
run_case(intensity 2 "intensity.txt:1: intensity \"300\" is not a whole number from 0 to 255" "${WORK}/intensity.txt")
run_case(fraction 2 "fraction.txt:1: intensity \"4.5\" is not a whole number" "${WORK}/fraction.txt")
run_case(colour 2 "colour.txt:1: g \"256\" is not a whole number from 0 to 255" "${WORK}/colour.txt")
run_case(infinite 2 "infinite.txt:1: z \"inf\" is not finite" "${WORK}/infinite.txt")
run_case(comments_only 2 "no points" "${WORK}/comments.txt")
run_case(text_as_raw 2 "not a multiple of 40" --format raw "${WORK}/fields.txt")

# Catches command lines that are accepted when they should not be.
run_case(unknown_option 2 "unknown option --frobnicate" --frobnicate)
run_case(samples_limit 2 "--samples must be a whole number from 0 to 32767" --samples 32768)
run_case(no_value 2 "option --out needs a value" --out)
run_case(switch_value 2 "option --quiet takes no value" --quiet=yes)
run_case(dash_file_as_option 2 "unknown option -dash.txt" -dash.txt)
run_case(help 0 "usage: .*--proj-data DIR.*--name=VALUE" --help)
# Catches --name=value and -- not understood, and the friction lines gone:
# the legend, the wall time, the note on a reduced sample.
run_case(equals_form 0 "synthetic scan, 2,000 records.*split: 20 samples, not the default 16,384.*legend:.*columns of rows.*run, bit, byte, word, absolute.*wall time: [0-9.]+ ms"
         --points=2000 --axis=y --epsg=32632)
run_case(dash_file 0 "-dash.txt: text, 5 points" -- -dash.txt)
run_case(version 0 "vorda_demo [0-9]+\\.[0-9]+\\.[0-9]+.*vop 1, vopi 1, vopi2 1, voq 1.*voep 1.*idd 1.*id32 1.*PROJ [0-9]+\\.[0-9]+" --version)

# Catches an output folder that keeps an older run's files, takes over a
# folder that is not the demo's, or is found unusable only after the work.
run_case(out_occupied 2 "occupied: not a folder" --points 2000 --out "${WORK}/occupied/sub" --save-scan "${WORK}/never.e57")
file(MAKE_DIRECTORY "${WORK}/foreign")
file(WRITE "${WORK}/foreign/notes.txt" "mine")
run_case(out_foreign 2 "foreign: the output folder is not empty and was not written by vorda_demo" --points 2000
         --out "${WORK}/foreign" --save-scan "${WORK}/never.e57")
if(EXISTS "${WORK}/never.e57" OR NOT EXISTS "${WORK}/foreign/notes.txt" OR EXISTS "${WORK}/foreign/manifest.txt")
  message(SEND_ERROR "case out_foreign: work done or the foreign folder touched")
  math(EXPR failures "${failures} + 1")
endif()
run_case(out_nested 0 "output: .*nested/a/b" --points 2000 --out "${WORK}/nested/a/b")
# The wide run cannot be quantized: the .q14 files of the run before must go.
run_case(out_again 0 "output: .*nested/a/b" --samples 3 --out "${WORK}/nested/a/b" "${WORK}/wide.txt")
file(GLOB present RELATIVE "${WORK}/nested/a/b" "${WORK}/nested/a/b/*")
file(STRINGS "${WORK}/nested/a/b/manifest.txt" listed REGEX "^file ")
list(TRANSFORM listed REPLACE "^file ([^ ]+).*" "\\1")
list(APPEND listed manifest.txt)
list(SORT present)
list(SORT listed)
if(NOT present STREQUAL listed)
  message(SEND_ERROR "case out_again: the folder holds ${present}, the manifest lists ${listed}")
  math(EXPR failures "${failures} + 1")
endif()

# Catches a --json summary with anything but JSON on stdout, fields missing,
# doubles that do not read back bit for bit, and PLY files or index lists
# that do not hold the split's points exactly (the checker redoes the split).
execute_process(COMMAND "${DEMO}" --quiet --json --out "${WORK}/json_out" "${WORK}/scan.e57"
                RESULT_VARIABLE rc OUTPUT_FILE "${WORK}/summary.json" ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "case json: status ${rc}: ${err}")
  math(EXPR failures "${failures} + 1")
endif()
execute_process(COMMAND "${CHECK}" "${WORK}/scan.e57" "${WORK}/json_out" "${WORK}/summary.json"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "case json: the outputs do not read back:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
# The same checks on a streamed run on several threads: its PLY files
# (counts written last), preview and summary must read back as well, and
# its folder must hold the in-memory run's files, byte for byte.
execute_process(COMMAND "${DEMO}" --quiet --json --stream --threads 3 --out "${WORK}/json_stream" "${WORK}/scan.e57"
                RESULT_VARIABLE rc OUTPUT_FILE "${WORK}/summary_stream.json" ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "case json_stream: status ${rc}: ${err}")
  math(EXPR failures "${failures} + 1")
endif()
execute_process(COMMAND "${CHECK}" "${WORK}/scan.e57" "${WORK}/json_stream" "${WORK}/summary_stream.json"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "case json_stream: the streamed outputs do not read back:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
same_folders(json_stream "${WORK}/json_out" "${WORK}/json_stream")
file(READ "${WORK}/summary_stream.json" summary)
if(NOT summary MATCHES "\"name\": \"georeference run\"" OR NOT summary MATCHES "streaming, 3 threads")
  message(SEND_ERROR "case json_stream: no georeference run stage or run note:\n${summary}")
  math(EXPR failures "${failures} + 1")
endif()
# Points all outside the CRS named are the input's fault in a streamed run
# too, and skip the stage with the default CRS.
run_case(stream_all_outside 2 "georeference +2 +0 .*refused.*georeference run +2 +0 .*refused.*none of the 2 sample points"
         --stream --samples 2 --epsg 32632 "${WORK}/outside.txt")
run_case(stream_all_outside_default 0 "georeference +2 +0 .*skipped.*georeference run +- +- .*skipped.*the default CRS"
         --stream --samples 2 "${WORK}/outside.txt")

file(READ "${WORK}/out/manifest.txt" manifest)
if(NOT manifest MATCHES "How they correspond: lower.q14, lower.ply and lower.idd")
  message(SEND_ERROR "case manifest: no note on how records and index lists correspond:\n${manifest}")
  math(EXPR failures "${failures} + 1")
endif()


# Catches output that depends on the number of threads or on the mode: a
# run of two batches of blocks (over 16 blocks of 16,384 packed points) on
# one thread, four threads, and streamed on one and four, must give the same
# files and the same table.
run_case(threads_1 0 "in memory, 1 thread\n" --points 450000 --threads 1 --out "${WORK}/t1")
comparable(reference "${last_output}")
foreach(mode "threads;4" "stream;1" "stream;4")
  list(GET mode 0 kind)
  list(GET mode 1 n)
  set(extra "")
  set(want "in memory, ${n} threads")
  if(kind STREQUAL "stream")
    set(extra --stream)
    set(want "streaming, ${n} thread")
  endif()
  run_case(${kind}_${n} 0 "${want}" --points 450000 --threads ${n} ${extra} --out "${WORK}/${kind}${n}")
  same_folders(${kind}_${n} "${WORK}/t1" "${WORK}/${kind}${n}")
  comparable(got "${last_output}")
  if(NOT got STREQUAL reference)
    message(SEND_ERROR "case ${kind}_${n}: another table than on one thread in memory:\n${reference}\n----\n${got}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Catches a streaming mode that differs where the in-memory mode skips a
# stage (a run too wide to quantize) and counts refused points.
run_case(wide_memory 0 "quantize +[- ]+skipped" --samples 3 --out "${WORK}/wide_m" "${WORK}/wide.txt")
comparable(reference "${last_output}")
run_case(wide_stream 0 "quantize +[- ]+skipped.*georeference run +3 +3 .* ok" --stream --samples 3
         --out "${WORK}/wide_s" "${WORK}/wide.txt")
same_folders(wide_stream "${WORK}/wide_m" "${WORK}/wide_s")
comparable(got "${last_output}")
if(NOT got STREQUAL reference)
  message(SEND_ERROR "case wide_stream: another table than in memory:\n${reference}\n----\n${got}")
  math(EXPR failures "${failures} + 1")
endif()

# Catches streaming errors that pass, or lose what was wrong and where.
run_case(stream_bad_record 2 "record 0 \\(byte offset 0\\): colour_invalid flag is 65" --stream "${WORK}/flags.e57")
run_case(stream_occupied 2 "occupied: not a folder" --stream --points 2000 --out "${WORK}/occupied")
set(case_env "TMPDIR=${WORK}/nonexistent")
run_case(stream_no_tmp 1 "cannot make a temporary file in .*/nonexistent" --stream --points 2000)
set(case_env "")
run_case(threads_limit 2 "--threads must be a whole number from 0 \\(all cores\\) to 1024" --threads 1025)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
