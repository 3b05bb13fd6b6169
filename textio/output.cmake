# The console layer's writing half and the end of a program: library `textio`.
project_library(textio
  SOURCES output.cc real_image.cc
  DEPS errors)

project_test(real_image_test SOURCES real_image_test.cc DEPS textio)
project_test(output_test SOURCES output_test.cc DEPS textio)
