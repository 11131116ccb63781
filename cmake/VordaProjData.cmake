# The PROJ data directory (the folder holding proj.db) of this machine, for
# every test, benchmark and the example host that need PROJ's installed data,
# so one -DVORDA_PROJ_DATA_DIR=… serves them all; at run time each still lets
# its environment variable name another.
#
# vorda_find_proj_data(): sets vorda_proj_data_dir in the caller's scope to
# the directory, "" when none was found. Found once and cached as
# VORDA_PROJ_DATA_DIR: pkg-config's datadir of proj, then the prefix of
# PROJ's CMake package, then the usual system folders.
function(vorda_find_proj_data)
  if(NOT VORDA_PROJ_DATA_DIR)
    find_package(PkgConfig QUIET)
    set(hint "")
    if(PKG_CONFIG_FOUND)
      execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=datadir proj
                      OUTPUT_VARIABLE hint OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(PROJ_DIR)
      list(APPEND hint ${PROJ_DIR}/../../../../share/proj)
    endif()
    find_path(VORDA_PROJ_DATA_DIR proj.db
      HINTS ${hint}
      PATHS /usr/share/proj /usr/local/share/proj
      DOC "PROJ data directory (holding proj.db) for the tests, benchmarks and example host"
      NO_CMAKE_FIND_ROOT_PATH)
    if(NOT VORDA_PROJ_DATA_DIR)
      message(WARNING "proj.db not found; set VORDA_PROJ_DATA_DIR (or, at run time, "
                      "VORDA_TEST_PROJ_DATA for the tests and VORDA_PROJ_DATA for the example host)")
    endif()
  endif()
  set(dir "")
  if(VORDA_PROJ_DATA_DIR)
    set(dir "${VORDA_PROJ_DATA_DIR}")
  endif()
  set(vorda_proj_data_dir "${dir}" PARENT_SCOPE)
endfunction()

# vorda_use_proj_data(<target>): the directory compiled into <target> as the
# string macro VORDA_PROJ_DATA_DIR ("" when none was found).
function(vorda_use_proj_data target)
  vorda_find_proj_data()
  target_compile_definitions(${target} PRIVATE VORDA_PROJ_DATA_DIR="${vorda_proj_data_dir}")
endfunction()
