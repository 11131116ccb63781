# npm ci, unless node_modules already holds what package.json and
# package-lock.json ask for (npm's copy of the lock in node_modules is newer
# than both): a second build folder, the sanitizer build say, then installs
# nothing, and never pulls node_modules from under another build.
#   cmake -DNPM=npm -DDIR=viewer -P npm_ci.cmake
set(stamp ${DIR}/node_modules/.package-lock.json)
if(EXISTS ${stamp} AND NOT ${DIR}/package-lock.json IS_NEWER_THAN ${stamp}
   AND NOT ${DIR}/package.json IS_NEWER_THAN ${stamp})
  return()
endif()
execute_process(COMMAND ${NPM} ci --prefer-offline --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci in ${DIR} failed (${status}): the viewer's npm packages could not be installed")
endif()
# Touched, so that the build and the next run see it newer than the lock.
file(TOUCH ${stamp})
