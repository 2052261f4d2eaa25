# The Debian package (scripts/package.sh): cpack -G DEB on an install into /usr.
set(VESK_DEBIAN_REVISION 1)
set(VESK_MAINTAINER "VESK monitor developers <vesk-monitor@users.noreply.github.com>"
    CACHE STRING "The package's maintainer, as Name <address>")

# Debian asks every package for its copyright and its changelog; the latter
# compressed without a time stamp.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in debian/changelog @ONLY)
add_custom_command(
  OUTPUT debian/changelog.Debian.gz
  COMMAND gzip -9nc debian/changelog > debian/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vesk-monitor)
# Findings that do not apply to a package built outside the Debian archive.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vesk-monitor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk-monitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VESK_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "VESK monitor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port monitor for VESK devices")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VESK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# CPack indents the description's lines and turns an empty one into the
# paragraph break; the synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VESK monitor listens to a VESK device (five levels with fans and heaters)
through the serial port of its main board and shows its latest readings on a
status board: temperatures and humidities, fans and heaters. It keeps every
received line in a console and never writes to the device.

The package also holds vesk-sim, a pseudo-terminal that talks like the
device, for trying the monitor without one.")
# The libraries the binaries link (Qt 6 Core, Gui, Widgets, SerialPort, the C
# and C++ runtimes) come from dpkg-shlibdeps; what is loaded at run time is
# named here: the platform plugins Qt draws the window with, and Wine's Tahoma
# (/usr/share/wine/fonts), the font the window is designed for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wine")

include(CPack)
