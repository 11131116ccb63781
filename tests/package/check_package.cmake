# Installs the build into a scratch prefix, moves the installed tree to
# another folder (so that nothing may depend on the prefix it was installed
# for), then builds and runs a consumer against the moved tree three ways:
# a CMake project with find_package(Vorda), the same C file compiled with the
# flags pkg-config gives, and the installed Python package.
#   -DBUILD= -DSOURCE= -DWORK= -DLIBDIR= -DCC= -DPKG_CONFIG= -DPYTHON= -DPYDIR=
#   -DVERSION= -DCONFIGURED_PREFIX=
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/staged
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
file(RENAME ${WORK}/staged ${WORK}/moved)
set(prefix ${WORK}/moved)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# CMake: find_package and the imported targets.
run("consumer configure" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("consumer build" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("consumer" ${WORK}/consumer/consumer)
message(STATUS "find_package consumer: ${out}")

# pkg-config: every module, found in the moved tree only through
# PKG_CONFIG_PATH, must name the moved tree and never the configured prefix.
set(modules vorda-point-quantize vorda-e57-pack vorda-index-delta vorda-index32 vorda-georeference
    vorda-e57-file vorda-las-file)
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config --modversion" ${pc_env} ${PKG_CONFIG} --modversion vorda-index32)
if(NOT out STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${out}, the build is ${VERSION}")
endif()
run("pkg-config --cflags --libs" ${pc_env} ${PKG_CONFIG} --cflags --libs ${modules})
set(flags "${out}")
if(NOT flags MATCHES "${prefix}" OR flags MATCHES "${CONFIGURED_PREFIX}/")
  message(FATAL_ERROR "pkg-config flags do not point into the moved prefix ${prefix}: ${flags}")
endif()
run("pkg-config --variable=libdir" ${pc_env} ${PKG_CONFIG} --variable=libdir vorda-index32)
set(libdir "${out}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config consumer build" ${CC} ${SOURCE}/consumer.c -o ${WORK}/consumer_pc ${flags}
    -Wl,-rpath,${libdir})
run("pkg-config consumer" ${WORK}/consumer_pc)
message(STATUS "pkg-config consumer: ${out}")

# Python: the installed package finds the libraries of its own prefix, with
# neither VORDA_LIBRARY_PATH nor LD_LIBRARY_PATH to help.
if(PYTHON)
  if(NOT EXISTS ${prefix}/${PYDIR}/vorda/__init__.py)
    message(FATAL_ERROR "the install put no Python package in ${prefix}/${PYDIR}")
  endif()
  run("installed Python package"
      ${CMAKE_COMMAND} -E env --unset=VORDA_LIBRARY_PATH --unset=LD_LIBRARY_PATH
      PYTHONPATH=${prefix}/${PYDIR} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -c "import os, numpy as np, vorda
a = np.arange(5, dtype=np.uint64) * 7
b = vorda.unpack_indices32(vorda.pack_indices32(a.copy()))
path = vorda.index32.native()._vorda_path
assert b.tolist() == (np.arange(5) * 7).tolist(), b
assert os.path.realpath(path).startswith(os.path.realpath('${prefix}/')), path
print(vorda.__version__, path)")
  if(NOT out MATCHES "^${VERSION} ")
    message(FATAL_ERROR "installed package reports ${out}, the build is ${VERSION}")
  endif()
  message(STATUS "installed Python package: ${out}")
endif()
