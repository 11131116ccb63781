# The ctest driver of the .NET tests. MODE:
#   tests     runs the C reference program, then the xunit tests on its
#             results against the library's build FRAMEWORK
#   consumer  runs the consumer of the package, on the package's own native
#             libraries (no library path into this build)
#   layout    packs with a stand-in Windows build and checks where each file
#             lands in the package
# The PROJ data directory of the first two is a folder with a non-ASCII name
# linking to the installed proj.db and EGM96 grid: the texts must cross as
# UTF-8.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(dir "${WORK}/données-ß")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${dir}")
foreach(file proj.db egm96_15.gtx us_nga_egm96_15.tif)
  if(EXISTS "${PROJ_DATA}/${file}")
    file(CREATE_LINK "${PROJ_DATA}/${file}" "${dir}/${file}" SYMBOLIC COPY_ON_ERROR)
  endif()
endforeach()
set(quiet DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
    MSBUILDDISABLENODEREUSE=1 DOTNET_CLI_USE_MSBUILD_SERVER=0)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}")
  endif()
endfunction()

if(MODE STREQUAL "tests")
  run("${REFERENCE}" "${WORK}/reference.bin" "${dir}")
  run(${CMAKE_COMMAND} -E env ${quiet} "LD_LIBRARY_PATH=${LIBRARY_DIR}" "VORDA_REFERENCE=${WORK}/reference.bin"
      "VORDA_DATA_DIR=${dir}" "VORDA_INTEROP_FRAMEWORK=${FRAMEWORK}"
      "${DOTNET}" test "${PROJECT}" --no-build -c Release --nologo --disable-build-servers
      "--property:VordaBuildDir=${BUILD_DIR}" "--property:VordaInteropFramework=${FRAMEWORK}")
elseif(MODE STREQUAL "consumer")
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${quiet} "${DOTNET}" "${PROGRAM}" "${dir}")
elseif(MODE STREQUAL "layout")
  set(windows "${WORK}/windows")
  file(MAKE_DIRECTORY "${windows}")
  set(libs VordaPointQuantizeNative VordaE57PackNative VordaIndexDeltaNative VordaIndex32Native
      VordaGeoreferenceNative)
  set(expected lib/netstandard2.0/Vorda.Interop.dll lib/net8.0/Vorda.Interop.dll
      runtimes/win-x64/native/libproj_9_1.dll runtimes/win-x64/native/proj.db)
  foreach(lib IN LISTS libs)
    file(WRITE "${windows}/${lib}.dll" "stand-in")
    list(APPEND expected runtimes/win-x64/native/${lib}.dll runtimes/linux-x64/native/lib${lib}.so)
  endforeach()
  file(WRITE "${windows}/libproj_9_1.dll" "stand-in")
  file(WRITE "${windows}/proj.db" "stand-in")
  file(WRITE "${windows}/libgtest.dll" "not for the package")
  run(${CMAKE_COMMAND} -E env ${quiet} bash "${PACK}" --out "${WORK}/package" --version "${VERSION}"
      --linux "${LIBRARY_DIR}" --windows "${windows}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${WORK}/package/Vorda.Interop.${VERSION}.nupkg"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(entry IN LISTS expected)
    if(NOT entry IN_LIST listing)
      message(FATAL_ERROR "the package lacks ${entry}:\n${listing}")
    endif()
  endforeach()
  foreach(entry IN LISTS listing)
    if(entry MATCHES "^runtimes/" AND NOT entry IN_LIST expected)
      message(FATAL_ERROR "the package holds ${entry}, which it should not")
    endif()
  endforeach()
  # A Windows build without proj.db gives a package without win-x64.
  file(REMOVE "${windows}/proj.db")
  run(${CMAKE_COMMAND} -E env ${quiet} bash "${PACK}" --out "${WORK}/package" --build-dir "${WORK}/package/build"
      --no-restore --version "${VERSION}" --linux "${LIBRARY_DIR}" --windows "${windows}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${WORK}/package/Vorda.Interop.${VERSION}.nupkg"
                  OUTPUT_VARIABLE listing)
  if(listing MATCHES "runtimes/win-x64" OR NOT listing MATCHES "runtimes/linux-x64/native/libVordaIndex32Native.so")
    message(FATAL_ERROR "an incomplete Windows build went into the package:\n${listing}")
  endif()
  message(STATUS "the package's layout is as expected")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
