# What `cmake --install` puts under the prefix, and the Debian packages cpack makes of it.
#
# Three components, one Debian package each:
#   runtime      liborvmsg1      libORVMSG_VAVU.so.1 and libstow.so.1
#   development  liborvmsg-dev   the two public headers, the .so links, orvmsg.pc and the
#                                CMake package (find_package(ORVMSG): ORVMSG::ORVMSG_VAVU,
#                                ORVMSG::stow)
#   tools        orvmsg-tools    orvmsg, orvmsg-server, the window-message library orvmsg needs
#                                (in a private folder), the man page and the completion
# Nothing internal is installed: no development aids, no test modules, no static archives.
include(CMakePackageConfigHelpers)

set(ORVMSG_LIBRARY_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(ORVMSG_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ORVMSG)

# Versioned names: libORVMSG_VAVU.so -> .so.1 -> .so.1.0.1. The major number is the ABI: it
# changes when an export or a record layout changes incompatibly. Installed libraries find
# each other beside themselves (libORVMSG_VAVU needs libstow).
set_target_properties(ORVMSG_VAVU stow PROPERTIES
    VERSION ${ORVMSG_LIBRARY_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")

# The include folders the libraries hand their users point into the source tree; an installed
# copy of them must point to the installed headers instead.
foreach(library ORVMSG_VAVU stow)
    get_target_property(folders ${library} INTERFACE_INCLUDE_DIRECTORIES)
    list(TRANSFORM folders REPLACE "^([^$].*)$" "$<BUILD_INTERFACE:\\1>")
    set_target_properties(${library} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${folders}")
endforeach()

install(TARGETS ORVMSG_VAVU stow EXPORT ORVMSGTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT runtime
        NAMELINK_COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sdk/include/ORVMSG_VAVU.h
              ${PROJECT_SOURCE_DIR}/stow/include/stow.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)

# The CMake package: the imported targets find their files relative to the package's folder.
install(EXPORT ORVMSGTargets
    NAMESPACE ORVMSG::
    DESTINATION ${ORVMSG_CMAKE_PACKAGE_DIR}
    COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/ORVMSGConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/ORVMSGConfig.cmake
    INSTALL_DESTINATION ${ORVMSG_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/ORVMSGConfigVersion.cmake
    VERSION ${ORVMSG_LIBRARY_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/ORVMSGConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/ORVMSGConfigVersion.cmake
    DESTINATION ${ORVMSG_CMAKE_PACKAGE_DIR}
    COMPONENT development)

# orvmsg.pc names the prefix it is installed under, which is known only when installing
# (`cmake --install --prefix`, or the package's /usr): written then, straight into place.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ORVMSG_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(ORVMSG_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(ORVMSG_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(ORVMSG_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/InstallPkgConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/InstallPkgConfig.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/packaging/InstallPkgConfig.cmake COMPONENT development)

# The programs, and the one shared library of the project's own that orvmsg needs beside the
# client library: the window-message queue, process state every module of a process must share.
# It is no interface for anyone else, so it lives in a private folder on the programs' run path.
# Only orvmsg needs a run path: the server and the queue link no library of the project.
set_target_properties(orvmsg-server orv_msgqueue PROPERTIES INSTALL_RPATH "")
install(TARGETS orvmsg orvmsg-server
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
install(TARGETS orv_msgqueue
    LIBRARY DESTINATION ${ORVMSG_INSTALL_PRIVATE_LIBDIR}
    COMPONENT tools)

# Debian packages: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME orvmsg)
set(CPACK_PACKAGE_VERSION ${ORVMSG_LIBRARY_VERSION})
set(CPACK_PACKAGE_VENDOR "ORVMSG")
set(CPACK_PACKAGE_CONTACT "ORVMSG maintainers <maintainers@orvmsg.invalid>")
set(CPACK_GENERATOR DEB)
# Installed with DESTDIR into the staging folder, so install-time code (orvmsg.pc) sees the
# package's prefix, /usr, and not the folder the package is staged in.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library package says which package provides each SONAME, for programs built against it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# orvmsg needs libORVMSG_VAVU.so.1 from the library package: dpkg-shlibdeps finds it in the
# build tree, and the dependency on the package is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

# Each package's description: its summary line, then the text (cpack indents it for the control
# file).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liborvmsg${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Both libraries open libcurl at their first storage call or recommendation instead of linking
# it, so dpkg-shlibdeps cannot see it: named here (CURLOPT_PROTOCOLS_STR needs 7.85).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "ORVMSG messaging client library
libORVMSG_VAVU keeps a session with a message server and sends text, voice and fax
messages to many receivers, with acknowledgements, delivery reports, arriving messages,
queries, file storage and receiver lists read from workbooks. libstow is its file-storage
client.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborvmsg-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${ORVMSG_LIBRARY_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "ORVMSG messaging client library - development files
The C headers ORVMSG_VAVU.h and stow.h, the links to link against, a pkg-config file
(orvmsg) and a CMake package (find_package(ORVMSG): ORVMSG::ORVMSG_VAVU, ORVMSG::stow).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME orvmsg-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${ORVMSG_LIBRARY_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "ORVMSG command line and local message server
orvmsg sends, receives and queries messages through the ORVMSG library from the command
line; orvmsg-server is a message server on the loopback interface for development and
tests.")

include(CPack)
