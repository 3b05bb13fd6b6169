# What the project hands to its users: the libraries as namespaced CMake targets (also as ALIAS
# targets of the same names inside the build, for a parent that adds this directory), their
# public headers under the include paths the sources use, the programs, a CMake package
# `rendezvous` (find_package(rendezvous CONFIG [COMPONENTS ...])) with a version file, and one
# pkg-config file per library.
#
# The libraries are listed once, in ProjectHelpers.cmake (RENDEZVOUS_INSTALL_LIBRARIES); the two
# lists below name the headers and the programs.
#
# Install components: `runtime` (the shared libraries), `dev` (headers, static libraries, the
# shared libraries' unversioned links, the CMake package, the .pc files), `programs`.

# The header directories, installed as <prefix>/include/<dir>/... (every *.h below them, except
# the test support matched by RENDEZVOUS_INSTALL_HEADER_EXCLUDE).
set(RENDEZVOUS_INSTALL_HEADER_DIRS errors/include/rendezvous rendezvous/include/rendezvous
    textio/include/rendezvous program/include/rendezvous)
set(RENDEZVOUS_INSTALL_HEADER_EXCLUDE internal testing test "*_testing.h" "*_test.h")

# The programs, as <target>=<installed command>: each is installed as
# <prefix>/libexec/rendezvous/<its build name>, with the command <prefix>/bin/<installed command>
# linked to it (names that cannot clash with another package's commands). Installed when this
# is the top-level project.
set(RENDEZVOUS_INSTALL_PROGRAMS kvoren=rendezvous-kvoren stack5_main=rendezvous-stack-demo)

# One line per library for its pkg-config file.
set(RENDEZVOUS_PC_DESCRIPTION_errors "Error kinds of the rendezvous libraries as C++ exceptions")
set(RENDEZVOUS_PC_DESCRIPTION_tasking "Tasks that meet by rendezvous: masters, entries, accept")
set(RENDEZVOUS_PC_DESCRIPTION_textio_input "Free-format reading of integers and reals")
set(RENDEZVOUS_PC_DESCRIPTION_textio "Console output of lines, characters and real images")
set(RENDEZVOUS_PC_DESCRIPTION_program "The start and end of a program and its error report")

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every incompatible version changes the shared libraries' SONAME: while below 1.0 that is every
# minor version (librendezvous_tasking.so.0.1), from 1.0 on every major one.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(RENDEZVOUS_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
else()
  set(RENDEZVOUS_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

set(RENDEZVOUS_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/rendezvous")
set(RENDEZVOUS_LIBRARY_TARGETS "")
set(RENDEZVOUS_COMPONENTS "")
foreach(entry IN LISTS RENDEZVOUS_INSTALL_LIBRARIES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 target)
  list(GET pair 1 exported)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "RENDEZVOUS_INSTALL_LIBRARIES names ${target}, which is not a target")
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported}
                                             OUTPUT_NAME rendezvous_${exported}
                                             VERSION ${PROJECT_VERSION}
                                             SOVERSION ${RENDEZVOUS_SOVERSION}
                                             INSTALL_RPATH "$ORIGIN")
  add_library(rendezvous::${exported} ALIAS ${target})
  list(APPEND RENDEZVOUS_LIBRARY_TARGETS ${target})
  list(APPEND RENDEZVOUS_COMPONENTS ${exported})
endforeach()

if(NOT RENDEZVOUS_INSTALL)
  return()
endif()

install(TARGETS ${RENDEZVOUS_LIBRARY_TARGETS} EXPORT rendezvousTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
if(PROJECT_IS_TOP_LEVEL)
  set(program_dir "${CMAKE_INSTALL_LIBEXECDIR}/rendezvous")
  file(RELATIVE_PATH program_to_lib "/${program_dir}" "/${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH bin_to_program "/${CMAKE_INSTALL_BINDIR}" "/${program_dir}")
  foreach(entry IN LISTS RENDEZVOUS_INSTALL_PROGRAMS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 target)
    list(GET pair 1 command)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${program_to_lib}")
    install(TARGETS ${target} RUNTIME DESTINATION ${program_dir} COMPONENT programs)
    # A relative link, so that the installed tree can be moved.
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${bin}\")
      message(STATUS \"Installing: \${bin}/${command}\")
      file(CREATE_LINK \"${bin_to_program}/$<TARGET_FILE_NAME:${target}>\" \"\${bin}/${command}\"
           SYMBOLIC)" COMPONENT programs)
  endforeach()
endif()

set(exclude_args "")
foreach(pattern IN LISTS RENDEZVOUS_INSTALL_HEADER_EXCLUDE)
  list(APPEND exclude_args PATTERN "${pattern}" EXCLUDE)
endforeach()
foreach(dir IN LISTS RENDEZVOUS_INSTALL_HEADER_DIRS)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT dev FILES_MATCHING PATTERN "*.h" ${exclude_args})
endforeach()

install(EXPORT rendezvousTargets NAMESPACE rendezvous:: DESTINATION ${RENDEZVOUS_CMAKE_DIR}
        FILE rendezvousTargets.cmake COMPONENT dev)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/rendezvousConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/rendezvousConfig.cmake"
                              INSTALL_DESTINATION ${RENDEZVOUS_CMAKE_DIR})
# Below 1.0 a minor version may break what the one before it offered: 0.1 accepts 0.1.x only.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/rendezvousConfigVersion.cmake"
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/rendezvousConfig.cmake"
              "${PROJECT_BINARY_DIR}/rendezvousConfigVersion.cmake"
        DESTINATION ${RENDEZVOUS_CMAKE_DIR} COMPONENT dev)

# pkg-config: one file per library, rendezvous-<component>.pc (underscores as hyphens), whose
# Requires names the libraries it builds on; rendezvous.pc requires them all. The prefix is found
# from the .pc file's own place, so that the installed tree can be moved (and installed with
# --prefix after configuring).
set(RENDEZVOUS_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH RENDEZVOUS_PC_TO_PREFIX "/${RENDEZVOUS_PC_DIR}" "/")
string(REGEX REPLACE "/$" "" RENDEZVOUS_PC_TO_PREFIX "${RENDEZVOUS_PC_TO_PREFIX}")
set(all_modules "")
foreach(entry IN LISTS RENDEZVOUS_INSTALL_LIBRARIES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 target)
  list(GET pair 1 exported)
  string(REPLACE "_" "-" module "rendezvous-${exported}")
  list(APPEND all_modules ${module})
  set(PC_NAME ${module})
  set(PC_DESCRIPTION "${RENDEZVOUS_PC_DESCRIPTION_${exported}}")
  set(PC_LIBRARY rendezvous_${exported})
  set(PC_REQUIRES "")
  set(PC_EXTRA_LIBS "")
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(dep STREQUAL "Threads::Threads")
      set(PC_EXTRA_LIBS " -pthread")
    elseif(TARGET ${dep})
      get_target_property(dep_exported ${dep} EXPORT_NAME)
      string(REPLACE "_" "-" dep_module "rendezvous-${dep_exported}")
      list(APPEND PC_REQUIRES ${dep_module})
    endif()
  endforeach()
  list(JOIN PC_REQUIRES ", " PC_REQUIRES)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/rendezvous-library.pc.in"
                 "${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc" DESTINATION ${RENDEZVOUS_PC_DIR}
          COMPONENT dev)
endforeach()
list(JOIN all_modules ", " RENDEZVOUS_PC_REQUIRES)
configure_file("${PROJECT_SOURCE_DIR}/cmake/rendezvous.pc.in"
               "${PROJECT_BINARY_DIR}/pkgconfig/rendezvous.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/rendezvous.pc" DESTINATION ${RENDEZVOUS_PC_DIR}
        COMPONENT dev)

if(PROJECT_IS_TOP_LEVEL)
  include(Package)
endif()
