# cmake -DPROGRAM=<program> -DEXPECTED=<file> -P check_output.cmake
# Runs the program with no input and fails unless it exits with status 0, writes nothing to
# standard error and writes exactly the bytes of EXPECTED to standard output.
execute_process(COMMAND "${PROGRAM}" INPUT_FILE /dev/null RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${EXPECTED}" want)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM}: exit status ${status}\nstandard error:\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM}: wrote to standard error:\n${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${PROGRAM}: output differs\n--- got:\n${out}\n--- want:\n${want}")
endif()
