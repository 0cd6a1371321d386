# Where `cmake --install` and the Debian packages put the files. The default
# prefix is /usr, so that an install and the packages agree file for file
# (`cmake --install build --prefix DIR` installs elsewhere); the library
# directory is then the multiarch one (lib/x86_64-linux-gnu on Debian).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)
