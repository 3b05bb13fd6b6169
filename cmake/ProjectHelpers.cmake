# Build helpers shared by every directory: one place for warnings and sanitizers, one helper per
# kind of target, so that each directory's CMakeLists only declares what it builds.

# Programs, tests and benchmarks are left out of ALL when the project is not the top-level one
# (RENDEZVOUS_IS_TOP_LEVEL, set by the root CMakeLists).
macro(project_exclude_unless_top_level var)
  if(RENDEZVOUS_IS_TOP_LEVEL)
    set(${var} "")
  else()
    set(${var} EXCLUDE_FROM_ALL)
  endif()
endmacro()

# project_options(<target>): warnings and the sanitizer setting of the build.
function(project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(RENDEZVOUS_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${RENDEZVOUS_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${RENDEZVOUS_SANITIZE})
  endif()
endfunction()

# project_library(<name> SOURCES ... [DEPS ...]): a static library whose headers are included as
# "<dir>/<header>.h" from the project root (from <prefix>/include once installed).
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  project_options(${name})
endfunction()

# project_program(<name> SOURCES ... [DEPS ...] [OUTPUT <file name>]): an executable.
function(project_program name)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;DEPS" ${ARGN})
  project_exclude_unless_top_level(exclude)
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  endif()
  project_options(${name})
endfunction()

# project_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...] [RUN_SERIAL]
#              [TIMEOUT <s>] [ARGS ...]): a GoogleTest executable registered as one ctest test.
# Label "tasking" marks the suites that also run under ThreadSanitizer; "slow" marks long ones.
function(project_test name)
  if(NOT RENDEZVOUS_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK;ARGS" ${ARGN})
  project_exclude_unless_top_level(exclude)
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  project_options(${name})
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# project_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark executable (not a test).
function(project_benchmark name)
  if(NOT RENDEZVOUS_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  project_exclude_unless_top_level(exclude)
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  project_options(${name})
endfunction()
