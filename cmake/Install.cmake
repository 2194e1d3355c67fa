# The install layout: the GNU directories under CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)
