# cmake -DMODE=<mode> -DSOURCE_DIR=<checkout> -DBUILD_DIR=<this build>
#       -DWORK_DIR=<scratch> -DCXX=<compiler> -DCXX_FLAGS=<flags> -DBUILD_TYPE=<type>
#       -P ConsumerTest.cmake
#
# Uses the project the way a user would, from scratch projects of its own:
#   installed      installs BUILD_DIR into WORK_DIR/prefix (cmake --install) and builds
#                  examples/tasking against it (find_package(rendezvous CONFIG REQUIRED));
#   subproject     adds SOURCE_DIR to examples/tasking as a subdirectory, with GoogleTest and
#                  Google Benchmark made impossible to find, so that the layers must build
#                  without them;
#   parent         cmake/consumer/parent: a parent with its own targets errors, textio,
#                  textio_input, program and its own errors/errors.h adds SOURCE_DIR;
#   static_user    cmake/consumer/user_library: a user's shared library linking the installed
#                  static libraries (they must be position-independent);
#   shared_user    the same against a shared build of SOURCE_DIR (BUILD_SHARED_LIBS, no tests),
#                  whose libraries must carry the SONAME of the version and export no internal
#                  unit of the tasking layer;
#   components     find_package with COMPONENTS and versions, those that must be found and
#                  those that must not (with the message that says why);
#   pkgconfig      one program per library built with the flags of that library's .pc alone;
#   cxx_standard   each public header compiled as C++17 stops with the #error that says C++20.
# The consumers are compiled with CXX and CXX_FLAGS (the tests pass -Werror).
cmake_minimum_required(VERSION 3.22)  # list() keeps empty elements (CMP0007)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status STREQUAL "0")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

# expect_output(<want> <command>...): runs the command and fails unless its standard output is
# exactly <want>.
function(expect_output want)
  # Compared in hexadecimal: a text read drops the CR of a CR LF line end.
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null RESULT_VARIABLE status
                  OUTPUT_FILE "${WORK_DIR}/output" ERROR_VARIABLE err)
  file(READ "${WORK_DIR}/output" out HEX)
  string(HEX "${want}" want_hex)
  if(NOT status STREQUAL "0" OR NOT out STREQUAL want_hex)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: status ${status}, output (hex) ${out}, want ${want_hex}\n${err}")
  endif()
endfunction()

# expect_configure_failure(<message> <cmake arguments>...): configuring must fail and say it.
function(expect_configure_failure message)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(REPLACE ";" " " command "${ARGN}")
  if(status STREQUAL "0")
    message(FATAL_ERROR "configured, want a failure: cmake ${command}\n${out}")
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  string(FIND "${flat}" "${message}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "cmake ${command} failed without saying \"${message}\":\n${out}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(compiler_args -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
                  "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
set(no_test_packages -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                     -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
separate_arguments(cxx_flag_list UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")

# build_project(<source> <build> <cmake arguments>...): configure, build, nothing else.
function(build_project source build)
  run(${CMAKE_COMMAND} -S "${source}" -B "${build}" ${compiler_args} ${ARGN})
  run(${CMAKE_COMMAND} --build "${build}" -j 2)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
if(MODE MATCHES "^(installed|static_user|components|pkgconfig|cxx_standard)$")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
endif()

if(MODE STREQUAL "installed")
  foreach(f include/rendezvous/tasking.h include/rendezvous/errors/errors.h
            include/rendezvous/errors/export.h include/rendezvous/textio/get.h
            include/rendezvous/program/program.h
            lib/cmake/rendezvous/rendezvousConfig.cmake
            lib/cmake/rendezvous/rendezvousConfigVersion.cmake lib/pkgconfig/rendezvous.pc
            lib/pkgconfig/rendezvous-tasking.pc lib/pkgconfig/rendezvous-errors.pc
            lib/pkgconfig/rendezvous-textio.pc lib/pkgconfig/rendezvous-textio-input.pc
            lib/pkgconfig/rendezvous-program.pc libexec/rendezvous/kvoren
            libexec/rendezvous/main bin/rendezvous-kvoren bin/rendezvous-stack-demo)
    if(NOT EXISTS "${prefix}/${f}")
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  # Nothing but the one include root and the prefixed commands.
  file(GLOB top RELATIVE "${prefix}/include" "${prefix}/include/*")
  file(GLOB commands RELATIVE "${prefix}/bin" "${prefix}/bin/*")
  if(NOT top STREQUAL "rendezvous" OR NOT commands STREQUAL "rendezvous-kvoren;rendezvous-stack-demo")
    message(FATAL_ERROR "installed include/${top} and bin/${commands}")
  endif()
  build_project("${SOURCE_DIR}/examples/tasking" "${WORK_DIR}/build"
                "-DCMAKE_PREFIX_PATH=${prefix}")
  run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure)
  expect_output("AB" "${prefix}/bin/rendezvous-stack-demo")
elseif(MODE STREQUAL "subproject")
  build_project("${SOURCE_DIR}/examples/tasking" "${WORK_DIR}/build"
                "-DRENDEZVOUS_SOURCE_DIR=${SOURCE_DIR}" ${no_test_packages})
  run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure)
elseif(MODE STREQUAL "parent")
  build_project("${SOURCE_DIR}/cmake/consumer/parent" "${WORK_DIR}/build"
                "-DRENDEZVOUS_SOURCE_DIR=${SOURCE_DIR}" ${no_test_packages})
  expect_output("43 42 TEXTIO.IO_ERRORS.DATA_ERROR\r\n" "${WORK_DIR}/build/parent")
elseif(MODE MATCHES "^(static|shared)_user$")
  if(MODE STREQUAL "shared_user")
    build_project("${SOURCE_DIR}" "${WORK_DIR}/rendezvous" -DBUILD_SHARED_LIBS=ON
                  -DRENDEZVOUS_BUILD_TESTS=OFF -DRENDEZVOUS_BUILD_BENCH=OFF ${no_test_packages})
    run(${CMAKE_COMMAND} --install "${WORK_DIR}/rendezvous" --prefix "${prefix}")
    file(GLOB libraries "${prefix}/lib/librendezvous_*.so.*")
    list(FILTER libraries INCLUDE REGEX "\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+$")  # the files, not the links
    list(LENGTH libraries count)
    if(NOT count EQUAL 5)
      message(FATAL_ERROR "want 5 shared libraries, installed: ${libraries}")
    endif()
    foreach(library IN LISTS libraries)
      get_filename_component(name "${library}" NAME)
      string(REGEX REPLACE "^(librendezvous_[a-z_]+\\.so\\.[0-9]+\\.[0-9]+)\\..*" "\\1" soname
             "${name}")
      execute_process(COMMAND readelf -d "${library}" OUTPUT_VARIABLE dynamic)
      if(NOT dynamic MATCHES "Library soname: \\[${soname}\\]")
        message(FATAL_ERROR "${name}: no SONAME ${soname}:\n${dynamic}")
      endif()
      execute_process(COMMAND nm -D -C --defined-only "${library}" OUTPUT_VARIABLE symbols)
      if(symbols MATCHES "(Master_Pkg|TCB_Pool|Task_Control|Tasking_Futex|Spin_Policy)::")
        message(FATAL_ERROR "${name} exports an internal unit (${CMAKE_MATCH_1}):\n${symbols}")
      endif()
    endforeach()
  endif()
  build_project("${SOURCE_DIR}/cmake/consumer/user_library" "${WORK_DIR}/build"
                "-DCMAKE_PREFIX_PATH=${prefix}")
  expect_output("42\n" "${WORK_DIR}/build/user_main")
elseif(MODE STREQUAL "components")
  set(project "${SOURCE_DIR}/cmake/consumer/components")
  # <version requested>|<components, comma-separated>
  foreach(case IN ITEMS "0.1|tasking,textio" "0.1.0|errors,textio_input,program" "|tasking")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 request)
    list(GET case 1 components)
    run(${CMAKE_COMMAND} -S "${project}" -B "${WORK_DIR}/ok" "-DCMAKE_PREFIX_PATH=${prefix}"
        "-DREQUEST=${request}" "-DCOMPONENTS=${components}")
    file(REMOVE_RECURSE "${WORK_DIR}/ok")
  endforeach()
  expect_configure_failure("rendezvous has no component nosuch" -S "${project}"
                           -B "${WORK_DIR}/bad" "-DCMAKE_PREFIX_PATH=${prefix}"
                           "-DCOMPONENTS=tasking,nosuch")
  file(REMOVE_RECURSE "${WORK_DIR}/bad")
  # Below 1.0 every minor version is incompatible with the others.
  foreach(request IN ITEMS 0.2 0.0 1.0)
    expect_configure_failure("compatible with requested version" -S "${project}" -B "${WORK_DIR}/bad"
                             "-DCMAKE_PREFIX_PATH=${prefix}" "-DREQUEST=${request}"
                             "-DCOMPONENTS=tasking")
    file(REMOVE_RECURSE "${WORK_DIR}/bad")
  endforeach()
elseif(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:$ENV{LD_LIBRARY_PATH}")  # a shared build's libraries
  set(sources "${SOURCE_DIR}/cmake/consumer/pkgconfig")
  # <component>|<standard input>|<output>
  foreach(case IN ITEMS "errors||CONSTRAINT_ERROR\n" "tasking||42\n"
                        "textio_input|${sources}/textio_input.in|10\n"
                        "textio|| 4.20000E+01\r\n" "program||program\r\n")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 component)
    list(GET case 1 input)
    list(GET case 2 want)
    string(REPLACE "_" "-" module "rendezvous-${component}")
    run(${PKG_CONFIG} --validate ${module})
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${CXX} -std=c++20 ${cxx_flag_list} "${sources}/${component}.cc" -o
        "${WORK_DIR}/${component}" ${flags})
    if(input)
      expect_output("${want}" sh -c "exec \"$0\" < \"$1\"" "${WORK_DIR}/${component}" "${input}")
    else()
      expect_output("${want}" "${WORK_DIR}/${component}")
    endif()
  endforeach()
  # A user of the console layer links neither the tasking layer nor the program start.
  foreach(module IN ITEMS rendezvous-textio rendezvous-textio-input rendezvous-errors)
    execute_process(COMMAND ${PKG_CONFIG} --libs --static ${module} OUTPUT_VARIABLE libs)
    if(libs MATCHES "rendezvous_(tasking|program)")
      message(FATAL_ERROR "${module} links ${CMAKE_MATCH_0}: ${libs}")
    endif()
  endforeach()
elseif(MODE STREQUAL "cxx_standard")
  foreach(header IN ITEMS rendezvous/tasking.h rendezvous/tasking_interface.h
                          rendezvous/errors/errors.h rendezvous/textio/get.h
                          rendezvous/textio/put.h rendezvous/program/program.h)
    file(WRITE "${WORK_DIR}/use.cc" "#include <${header}>\n")
    execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only "-I${prefix}/include"
                            "${WORK_DIR}/use.cc" RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "${header} as C++20: ${err}")
    endif()
    execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only "-I${prefix}/include"
                            "${WORK_DIR}/use.cc" RESULT_VARIABLE status ERROR_VARIABLE err)
    # The first error is the one that says what is wrong.
    string(REGEX MATCH "error: [^\n]*" first "${err}")
    if(status STREQUAL "0" OR NOT first MATCHES "need C\\+\\+20")
      message(FATAL_ERROR "${header} as C++17: status ${status}, first ${first}\n${err}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
