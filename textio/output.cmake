# The console layer's writing half and the end of a program: library `textio`.
project_library(textio
  SOURCES output.cc real_image.cc report.cc program.cc
  DEPS errors textio_input rendezvous)

project_test(real_image_test SOURCES real_image_test.cc DEPS textio)
project_test(output_test SOURCES output_test.cc DEPS textio LABELS tasking)
project_test(report_test SOURCES report_test.cc DEPS textio)

# The end of a program, seen from outside: the probe runs as a child process of program_test.
project_program(report_probe SOURCES report_probe.cc DEPS textio)
project_test(program_test SOURCES program_test.cc LABELS tasking TIMEOUT 120)
if(TARGET program_test)
  target_compile_definitions(program_test PRIVATE
    TEXTIO_REPORT_PROBE="$<TARGET_FILE:report_probe>")
  add_dependencies(program_test report_probe)
endif()
