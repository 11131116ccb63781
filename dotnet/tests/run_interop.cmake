# Runs the C reference program, then the C# test under mono on its results.
# Both get the same PROJ data directory: links to the installed proj.db and
# EGM96 grid in a folder whose name is not ASCII.
set(dir "${WORK}/données-ß")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${dir}")
foreach(file proj.db egm96_15.gtx us_nga_egm96_15.tif)
  if(EXISTS "${PROJ_DATA}/${file}")
    file(CREATE_LINK "${PROJ_DATA}/${file}" "${dir}/${file}" SYMBOLIC COPY_ON_ERROR)
  endif()
endforeach()

execute_process(COMMAND "${REFERENCE}" "${WORK}/reference.bin" "${dir}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C reference program failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${LIBRARY_PATH}"
                        "${MONO}" "${TEST}" "${WORK}/reference.bin" "${dir}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the mono test failed: ${rc}")
endif()
