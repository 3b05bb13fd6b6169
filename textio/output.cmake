# The console layer's writing half: lines, characters and real images on standard output, each
# piece handed to the operating system at once (library `textio`).
project_library(rendezvous_textio
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output.cc ${CMAKE_CURRENT_SOURCE_DIR}/real_image.cc
  DEPS rendezvous_errors rendezvous_textio_input)

project_test(real_image_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/real_image_test.cc DEPS rendezvous_textio)
project_test(output_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/output_test.cc DEPS rendezvous_textio
             LABELS tasking)
