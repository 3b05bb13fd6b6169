# Free-format reading of integers and reals (textio_input): the character classes, the item
# automaton and its cut, and the short lexers (header-only); the error kinds; the parse cores
# (scan); the integer and real values and the rounding they share; the byte sources, the reader
# and the Get operations on standard input.
project_library(rendezvous_textio_input
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/scan_error.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/scan.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/integer_value.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/binary_round.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/real_value.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/decimal_product.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/exact_based.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/input_source.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/reader.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/get.cc
  DEPS rendezvous_errors)

# The second reader's view: a small program that reads with Get and reports what it read, so that
# a test can run it as `sh -c 'PROBE; cat'` and see what it left on standard input.
if(RENDEZVOUS_BUILD_TESTS)
  project_program(textio_get_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/get_probe.cc
                  DEPS rendezvous_textio_input)
endif()

project_test(textio_get_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/get_test.cc DEPS rendezvous_textio_input)
project_test(textio_decimal_lexer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decimal_lexer_test.cc
             DEPS rendezvous_textio_input)

# The public decimal-number corpus lives beside the repository (shared/corpus); the test reads it
# from there and skips, saying so, when it is absent.
set(TEXTIO_NUMBER_CORPUS "${PROJECT_SOURCE_DIR}/../shared/corpus/parse-number-fxx")
project_test(textio_real_value_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/real_value_test.cc
             DEPS rendezvous_textio_input)
if(TARGET textio_real_value_test)
  target_compile_definitions(textio_real_value_test PRIVATE
                             TEXTIO_NUMBER_CORPUS="${TEXTIO_NUMBER_CORPUS}")
endif()

project_test(textio_input_source_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/input_source_test.cc
             DEPS rendezvous_textio_input TIMEOUT 120)
if(TARGET textio_input_source_test)
  add_dependencies(textio_input_source_test textio_get_probe)
  target_compile_definitions(textio_input_source_test PRIVATE
                             TEXTIO_GET_PROBE="$<TARGET_FILE:textio_get_probe>")
endif()
