# The install layout: the GNU directories under CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)

# Installed programs and libraries find the installed libraries relative to themselves, so the
# tree works wherever it is unpacked (a prefix, a package root, a moved copy) without
# LD_LIBRARY_PATH. Programs look in ../lib and in the private folder that holds the libraries
# only the project's own programs use; libraries look beside themselves (libORVMSG_VAVU needs
# libstow). The build tree keeps its absolute run paths: tests run the programs in place.
set(ORVMSG_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/orvmsg)
set(CMAKE_INSTALL_RPATH
    "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}" "$ORIGIN/../${ORVMSG_INSTALL_PRIVATE_LIBDIR}")
# Not the linker's search folders of the build: an installed file must not point into it.
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)
