# cmake -DMODE=installed|subproject -DSOURCE_DIR=<checkout> -DBUILD_DIR=<this build>
#       -DWORK_DIR=<scratch> -DCXX=<compiler> -DCXX_FLAGS=<flags> -DBUILD_TYPE=<type>
#       -P ConsumerTest.cmake
#
# Builds examples/tasking as a project of its own, the way a user would, and runs its tests:
#   installed   installs BUILD_DIR into WORK_DIR/prefix (cmake --install) and finds the package
#               there (find_package(rendezvous CONFIG REQUIRED));
#   subproject  adds SOURCE_DIR as a subdirectory, with GoogleTest and Google Benchmark made
#               impossible to find, so that the layers must build without them.
# The consumer is compiled with CXX and CXX_FLAGS (the tests pass -Werror).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status STREQUAL "0")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(consumer_args -S "${SOURCE_DIR}/examples/tasking" -B "${WORK_DIR}/build"
                  -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(MODE STREQUAL "installed")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
  foreach(f include/rendezvous/tasking.h include/rendezvous/errors/errors.h
            lib/cmake/rendezvous/rendezvousConfig.cmake
            lib/cmake/rendezvous/rendezvousConfigVersion.cmake lib/pkgconfig/rendezvous.pc
            lib/pkgconfig/rendezvous-tasking.pc lib/pkgconfig/rendezvous-errors.pc
            lib/pkgconfig/rendezvous-textio.pc lib/pkgconfig/rendezvous-textio-input.pc
            lib/pkgconfig/rendezvous-program.pc libexec/rendezvous/kvoren
            libexec/rendezvous/main bin/rendezvous-kvoren bin/rendezvous-stack-demo)
    if(NOT EXISTS "${WORK_DIR}/prefix/${f}")
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  list(APPEND consumer_args "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix")
elseif(MODE STREQUAL "subproject")
  list(APPEND consumer_args "-DRENDEZVOUS_SOURCE_DIR=${SOURCE_DIR}"
       -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
else()
  message(FATAL_ERROR "MODE must be installed or subproject")
endif()
run(${CMAKE_COMMAND} ${consumer_args})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build" -j 2)
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure)
