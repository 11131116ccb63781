# vorda_lod end to end: a tile set from every kind of input, each proven by
# tileset_check; the same bytes for any thread count and memory budget; the
# exit statuses; and the output folder's safety.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(small --sample 300 --leaf 1000)

function(fixture kind file shape count)
  execute_process(COMMAND ${FIXTURE} ${kind} ${WORK}/${file} ${shape} ${count} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lod_fixture ${kind} ${file} ${shape} ${count}: ${rc}")
  endif()
endfunction()

# Runs the tool; `want` is the exit status expected, `match` a text its
# stderr must hold ("" for none).
function(lod want match)
  execute_process(COMMAND ${LOD} --quiet ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL want)
    message(FATAL_ERROR "vorda_lod ${ARGN}: exit ${rc}, not ${want}\n${out}\n${err}")
  endif()
  if(match AND NOT err MATCHES "${match}")
    message(FATAL_ERROR "vorda_lod ${ARGN}: stderr lacks \"${match}\":\n${err}")
  endif()
  set(lod_out "${out}" PARENT_SCOPE)
endfunction()

function(check dir)
  execute_process(COMMAND ${CHECK} ${WORK}/${dir} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tileset_check ${dir} ${ARGN}: ${rc}\n${out}${err}")
  endif()
endfunction()

function(same a b)
  foreach(f tileset.json points.bin ids.bin)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${a}/${f} ${WORK}/${b}/${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${a}/${f} and ${b}/${f} differ")
    endif()
  endforeach()
endfunction()

# The same tile set from INPUT under a 16 MB budget on 1 and 4 threads and
# in memory on THREADS threads, checked: outputs t_NAME1, t_NAME4, t_NAMEm.
function(agree name input threads)
  set(split --sample 2000 --leaf 8000)
  lod(0 "" ${input} --out t_${name}1 --threads 1 --memory 16 ${split})
  lod(0 "" ${input} --out t_${name}4 --threads 4 --memory 16 ${split})
  lod(0 "" ${input} --out t_${name}m --threads ${threads} ${split})
  same(t_${name}1 t_${name}4)
  same(t_${name}1 t_${name}m)
  check(t_${name}4 ${split} ${input})
endfunction()

# ---- Every kind of input, each checked -------------------------------------
# cloud: ties on split planes, skipped records; wide: nodes too wide to
# quantize; same: points no split separates; edge: a box maximum the
# reconstruction overshoots.
fixture(raw cloud.raw cloud 60000)
fixture(raw wide.raw wide 20000)
fixture(raw same.raw same 20000)
fixture(raw edge.raw edge 20000)
fixture(text cloud.txt cloud 5000)
foreach(shape cloud wide same edge)
  lod(0 "" ${shape}.raw --out t_${shape} ${small})
  check(t_${shape} ${small} ${shape}.raw)
endforeach()
lod(0 "" cloud.txt --out t_text ${small})
check(t_text ${small} cloud.txt)
set(inputs cloud.txt cloud.raw)
if(E57WRITER)
  execute_process(COMMAND ${E57WRITER} ${WORK}/sample.e57 OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "e57_write_sample: ${rc}")
  endif()
  lod(0 "" sample.e57 --out t_e57 ${small})
  check(t_e57 ${small} sample.e57)
  list(PREPEND inputs sample.e57)
endif()
if(LASWRITER)
  # LAS, with the CRS it names as the default; withheld points are skipped
  # but numbered.
  foreach(las "cloud.las;--epsg;32632" "kept.las;--keep-invalid")
    list(POP_FRONT las name)
    execute_process(COMMAND ${LASWRITER} ${WORK}/cloud.raw ${WORK}/${name} ${las} OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "las_from_raw ${name}: ${rc}")
    endif()
  endforeach()
  lod(0 "" cloud.las --out t_las ${small})
  check(t_las ${small} cloud.las)
  file(READ ${WORK}/t_las/tileset.json json)
  string(JSON epsg GET "${json}" crs epsg)
  if(NOT epsg EQUAL 32632)
    message(FATAL_ERROR "the LAS file's CRS is not the default: ${epsg}")
  endif()
  lod(0 "" kept.las --out t_kept ${small} --json)
  check(t_kept ${small} kept.las)
  string(JSON skipped GET "${lod_out}" skipped)
  if(NOT skipped GREATER 0)
    message(FATAL_ERROR "withheld points were not skipped: ${lod_out}")
  endif()
  file(WRITE ${WORK}/fake.laz "LASF")
  lod(2 "" fake.laz --out t_fake)
  list(APPEND inputs kept.las)
endif()
# Several inputs make one cloud, numbered on from file to file.
lod(0 "" ${inputs} --out t_many ${small} --json)
check(t_many ${small} ${inputs})
string(JSON points GET "${lod_out}" points)
string(JSON nodes GET "${lod_out}" nodes)
string(JSON peak GET "${lod_out}" peak_memory_bytes)
if(NOT points GREATER 60000 OR NOT nodes GREATER 10 OR NOT peak GREATER 0)
  message(FATAL_ERROR "--json summary: ${lod_out}")
endif()
# The defaults: one leaf for a small cloud.
lod(0 "" cloud.txt --out t_default)
check(t_default cloud.txt)

# ---- The same bytes, however the work is done ------------------------------
# 400k points under a 16 MB budget split from the input (read again by
# position) into spill files; the default budget holds them in memory.
fixture(raw big.raw cloud 400000)
agree(big big.raw 3)
# Deep enough that halves split from spill files into spill files, which
# write over the files of the stores done before them.
fixture(raw deep.raw cloud 1100000)
agree(deep deep.raw 4)
# A scan, ever denser near its scanner: the nodes too large for the budget
# form a chain, split together in passes over the input with only the nodes
# below them spilled; those still too large are split again from their
# spill files. With a text file the input is read in order, its root
# spilled, and the chain split from that spill.
fixture(raw scan.raw scan 1500000)
fixture(text small.txt cloud 5000)
agree(scan scan.raw 3)
lod(0 "" scan.raw small.txt --out t_scant1 --threads 2 --memory 16 --sample 2000 --leaf 8000)
lod(0 "" scan.raw small.txt --out t_scant4 --threads 4 --sample 2000 --leaf 8000)
same(t_scant1 t_scant4)
check(t_scant1 --sample 2000 --leaf 8000 scan.raw small.txt)
# Every point a tie: the halves of each split alternate, and the cascade's
# states at each segment rest on the ties of the segments before.
fixture(raw ties.raw same 600000)
agree(ties ties.raw 4)
# A pile of ties well past a small budget: each segment's ties are counted
# as runs, not one by one, so the counts stay small (one entry a tie would
# have held 24 MB here, some 45 MB more at the peak).
fixture(raw pile.raw same 3000000)
lod(0 "" pile.raw --out t_pile --threads 2 --memory 16 --sample 2000 --leaf 8000 --json)
string(JSON peak GET "${lod_out}" peak_memory_bytes)
lod(0 "" pile.raw --out t_pilem --threads 4 --sample 2000 --leaf 8000)
same(t_pile t_pilem)
# (A sanitizer's shadow memory counts in the peak.)
if(NOT SANITIZED AND peak GREATER 60000000)
  message(FATAL_ERROR "3M ties at --memory 16: peak ${peak} bytes")
endif()
file(REMOVE ${WORK}/pile.raw)
# Text is read in order, so its root spills under a small budget.
fixture(text big.txt cloud 300000)
lod(0 "" big.txt --out t_text1 --threads 1 --memory 16 --sample 2000 --leaf 8000)
lod(0 "" big.txt --out t_text4 --threads 4 --sample 2000 --leaf 8000)
same(t_text1 t_text4)
check(t_text1 --sample 2000 --leaf 8000 big.txt)

# ---- The CRS ---------------------------------------------------------------
if(PROJ_DATA)
  lod(0 "" cloud.raw --out t_crs --epsg 32632 --proj-data ${PROJ_DATA} ${small})
  file(READ ${WORK}/t_crs/tileset.json json)
  string(JSON epsg GET "${json}" crs epsg)
  string(JSON west GET "${json}" wgs84 west)
  string(JSON north GET "${json}" wgs84 north)
  if(NOT epsg EQUAL 32632 OR west LESS 8.9 OR west GREATER 9.1 OR north LESS 48.7 OR north GREATER 48.8)
    message(FATAL_ERROR "crs ${epsg}, west ${west}, north ${north}")
  endif()
  lod(2 "EPSG:999999" cloud.raw --out t_crs_bad --epsg 999999 --proj-data ${PROJ_DATA})
endif()

# ---- Exit statuses ---------------------------------------------------------
file(WRITE ${WORK}/bad.txt "1 2 3 4 5 6 7\n1 2 nan 4 5 6 7\n")
file(WRITE ${WORK}/short.raw "0123456789")
foreach(case
    "2;unknown option;cloud.raw;--out;x;--bogus"
    "2;no INPUT;--out;x"
    "2;--out DIR is required;cloud.raw"
    "2;--leaf must be at least;cloud.raw;--out;x;--sample;500;--leaf;400"
    "2;--sample must be;cloud.raw;--out;x;--sample;0"
    "2;cannot open;missing.raw;--out;x"
    "2;not finite;bad.txt;--out;x"
    "2;not a multiple of 40;short.raw;--out;x")
  list(POP_FRONT case want match)
  lod(${want} "${match}" ${case})
endforeach()
if(EXISTS ${WORK}/x/tileset.json)
  message(FATAL_ERROR "a failed run left a tile set behind")
endif()

# ---- The output folder -----------------------------------------------------
# A folder of someone else's is refused and left as it was.
file(WRITE ${WORK}/foreign/notes.txt "mine")
lod(2 "not written by vorda_lod" cloud.raw --out foreign)
file(READ ${WORK}/foreign/notes.txt notes)
file(GLOB foreign_entries RELATIVE ${WORK}/foreign ${WORK}/foreign/* ${WORK}/foreign/.*)
if(NOT notes STREQUAL "mine" OR NOT foreign_entries STREQUAL "notes.txt")
  message(FATAL_ERROR "the foreign folder changed: ${foreign_entries}")
endif()
# A folder of the tool's own is written over, and a link planted in it
# is replaced, not followed.
file(WRITE ${WORK}/outside.bin "keep")
file(CREATE_LINK ${WORK}/outside.bin ${WORK}/t_cloud/points.bin SYMBOLIC)
lod(0 "" cloud.raw --out t_cloud ${small})
file(READ ${WORK}/outside.bin outside)
if(NOT outside STREQUAL "keep" OR IS_SYMLINK ${WORK}/t_cloud/points.bin)
  message(FATAL_ERROR "the planted link was followed")
endif()
check(t_cloud ${small} cloud.raw)
file(GLOB leftovers ${WORK}/t_cloud/.vorda_lod-*)
if(leftovers)
  message(FATAL_ERROR "private folders left behind: ${leftovers}")
endif()
# A manifest that is a FIFO is not waited on: the folder is foreign.
file(MAKE_DIRECTORY ${WORK}/fifo)
execute_process(COMMAND mkfifo ${WORK}/fifo/tileset.json RESULT_VARIABLE rc)
if(rc EQUAL 0)
  lod(2 "not written by vorda_lod" cloud.raw --out fifo)
endif()
