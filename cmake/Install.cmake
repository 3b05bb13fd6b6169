# What the project hands to its users: the libraries as namespaced CMake targets (also as ALIAS
# targets of the same names inside the build, for a parent that adds this directory), their
# public headers under the include paths the sources use, the programs, a CMake package
# `rendezvous` (find_package(rendezvous CONFIG)) with a version file, and a pkg-config file.
#
# The three lists below are the only places that name what is installed.

# The libraries, as <target>=<exported name>: the target rendezvous::<exported name>, the file
# librendezvous_<exported name>.a. In link order (a library before the ones it uses), which is
# the order of the pkg-config Libs line.
set(RENDEZVOUS_INSTALL_LIBRARIES
    program=program
    textio=textio
    textio_input=textio_input
    rendezvous=tasking
    errors=errors)

# The header directories, installed as <prefix>/include/<dir>/... (every *.h below them, except
# the test support matched by RENDEZVOUS_INSTALL_HEADER_EXCLUDE).
set(RENDEZVOUS_INSTALL_HEADER_DIRS errors rendezvous textio program)
set(RENDEZVOUS_INSTALL_HEADER_EXCLUDE internal testing test "*_testing.h" "*_test.h")

# The programs, installed into <prefix>/bin when this is the top-level project.
set(RENDEZVOUS_INSTALL_PROGRAMS kvoren stack5_main)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RENDEZVOUS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/rendezvous")
set(RENDEZVOUS_PC_LIBS "")
set(RENDEZVOUS_LIBRARY_TARGETS "")
foreach(entry IN LISTS RENDEZVOUS_INSTALL_LIBRARIES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 target)
  list(GET pair 1 exported)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "RENDEZVOUS_INSTALL_LIBRARIES names ${target}, which is not a target")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported}
                                             OUTPUT_NAME rendezvous_${exported})
  add_library(rendezvous::${exported} ALIAS ${target})
  list(APPEND RENDEZVOUS_LIBRARY_TARGETS ${target})
  string(APPEND RENDEZVOUS_PC_LIBS " -lrendezvous_${exported}")
endforeach()

if(NOT RENDEZVOUS_INSTALL)
  return()
endif()

install(TARGETS ${RENDEZVOUS_LIBRARY_TARGETS} EXPORT rendezvousTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(PROJECT_IS_TOP_LEVEL)
  install(TARGETS ${RENDEZVOUS_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(exclude_args "")
foreach(pattern IN LISTS RENDEZVOUS_INSTALL_HEADER_EXCLUDE)
  list(APPEND exclude_args PATTERN "${pattern}" EXCLUDE)
endforeach()
foreach(dir IN LISTS RENDEZVOUS_INSTALL_HEADER_DIRS)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h" ${exclude_args})
endforeach()

install(EXPORT rendezvousTargets NAMESPACE rendezvous:: DESTINATION ${RENDEZVOUS_CMAKE_DIR}
        FILE rendezvousTargets.cmake)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/rendezvousConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/rendezvousConfig.cmake"
                              INSTALL_DESTINATION ${RENDEZVOUS_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/rendezvousConfigVersion.cmake"
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/rendezvousConfig.cmake"
              "${PROJECT_BINARY_DIR}/rendezvousConfigVersion.cmake"
        DESTINATION ${RENDEZVOUS_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so that the installed tree can
# be moved (and installed with --prefix after configuring).
set(RENDEZVOUS_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH RENDEZVOUS_PC_TO_PREFIX "/${RENDEZVOUS_PC_DIR}" "/")
string(REGEX REPLACE "/$" "" RENDEZVOUS_PC_TO_PREFIX "${RENDEZVOUS_PC_TO_PREFIX}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/rendezvous.pc.in" "${PROJECT_BINARY_DIR}/rendezvous.pc"
               @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/rendezvous.pc" DESTINATION ${RENDEZVOUS_PC_DIR})
