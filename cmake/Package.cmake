# `cmake --build build --target package` makes quenmark_<version>_<arch>.deb
# in the build folder from what cmake/Install.cmake installs, under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenmark)
set(CPACK_PACKAGE_CONTACT "${QUENMARK_PACKAGE_CONTACT}") # see cmake/Install.cmake
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turn a batch of long web links into short links")
set(CPACK_PACKAGE_DESCRIPTION "\
Paste long links into the box, one per line, or import them from a text
file; pick one of six shortening services; press one button. One short
link, or a numbered failure line, arrives for every link. Out of the box
the services are served by a local HTTPS shortening server, a helper
installed with the program.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quenmark_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps names the libraries the programs link; the window's Chinese
# text needs a font with CJK glyphs as well. Qt loads its platform plugins
# at run time, so no library names them: the X11 one (qt6-qpa-plugins)
# comes only as a recommendation of libqt6gui6, and without it the window
# cannot open. Under Wayland Debian's Qt asks for the Wayland plugin and,
# where it is missing, falls back to XWayland or stops.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk")
if(TARGET quenmark)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins, qt6-translations-l10n")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
endif()

include(CPack)
