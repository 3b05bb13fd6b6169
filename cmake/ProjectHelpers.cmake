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

# project_options(<target>): warnings and the sanitizer setting of the build. With clang, the
# thread-safety analysis too (the tasking layer's locks are capabilities; `make werror` makes its
# findings errors).
function(project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
                                           $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
  if(RENDEZVOUS_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${RENDEZVOUS_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${RENDEZVOUS_SANITIZE})
  endif()
endfunction()

# The libraries installed for users, as <target>=<exported name>: the target
# rendezvous::<exported name>, the file librendezvous_<exported name>.{a,so}. In link order (a
# library before the ones it uses). Install.cmake installs them; project_library builds them
# shared when BUILD_SHARED_LIBS is on.
set(RENDEZVOUS_INSTALL_LIBRARIES
    rendezvous_program=program
    rendezvous_textio=textio
    rendezvous_textio_input=textio_input
    rendezvous=tasking
    rendezvous_errors=errors)
set(RENDEZVOUS_PUBLIC_LIBRARIES "")
foreach(entry IN LISTS RENDEZVOUS_INSTALL_LIBRARIES)
  string(REGEX REPLACE "=.*" "" target "${entry}")
  list(APPEND RENDEZVOUS_PUBLIC_LIBRARIES ${target})
endforeach()

# project_include_directories(<library>): a library with an include root (<dir>/include, the
# public headers as they are installed) offers that root alone, so that a user of it, or a parent
# project that adds this one, sees no other file of the checkout; its own sources also include
# from the project root (internal headers). A library without one (the programs' parts, the test
# support) offers the project root: its headers are included as "<dir>/<header>.h".
function(project_include_directories name)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_include_directories(${name} PUBLIC
                               $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
endfunction()

# project_library(<name> SOURCES ... [DEPS ...]): a library; its public headers are included as
# "rendezvous/..." (from <prefix>/include once installed). A library of
# RENDEZVOUS_PUBLIC_LIBRARIES is shared when BUILD_SHARED_LIBS is on; every other one (the
# programs' parts, the test support) is static. All are position-independent, so that a user
# can link even the static ones into a shared library, and compiled with hidden visibility:
# only what the public headers declare (RENDEZVOUS_EXPORT_BEGIN) is seen outside a shared
# library. The white-box suites call internal functions, so a shared build with the tests keeps
# every symbol visible (RENDEZVOUS_EXPORT_INTERNALS); the packages are built without the tests.
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(type STATIC)
  if(BUILD_SHARED_LIBS AND name IN_LIST RENDEZVOUS_PUBLIC_LIBRARIES)
    set(type SHARED)
  endif()
  add_library(${name} ${type} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT RENDEZVOUS_EXPORT_INTERNALS)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endif()
  project_include_directories(${name})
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  project_options(${name})
endfunction()
