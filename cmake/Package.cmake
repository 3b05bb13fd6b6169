# Debian packages with CPack's DEB generator, made from the install components of Install.cmake
# (`make deb`: a shared build with the prefix /usr, then cpack):
#   librendezvous<soversion>  the shared libraries (component runtime)
#   librendezvous-dev         headers, the unversioned library links, the CMake package and the
#                             .pc files (component dev), depending on the exact runtime package
# The programs (component programs) are left out: they are this project's demonstrations, not
# part of the libraries' packages.
set(CPACK_PACKAGE_NAME rendezvous)
set(CPACK_PACKAGE_VENDOR "rendezvous")
set(CPACK_PACKAGE_CONTACT "rendezvous maintainers <rendezvous@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "C++20 libraries: tasks that meet by rendezvous, error kinds, console text I/O")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "librendezvous${RENDEZVOUS_SOVERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "rendezvous libraries (shared)\nThe tasking layer, the error kinds and the console text layer.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME "librendezvous-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "rendezvous libraries (development files)\nHeaders, CMake package and pkg-config files.")

include(CPack)
cpack_add_component(runtime)
cpack_add_component(dev DEPENDS runtime)
