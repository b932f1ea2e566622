# The Debian package: `make deb`, or `cpack --config build/CPackConfig.cmake`.
# It holds what `cmake --install` installs, under /usr, with the binary
# stripped, the package's own documents in /usr/share/doc/tarvel, and its
# dependencies worked out from the binary by dpkg-shlibdeps.
include(GNUInstallDirs)

set(TARVEL_MAINTAINER "Tarvel team <tarvel@example.org>" CACHE STRING
  "Name and address of the package's maintainer")

# Debian's documents of the package: the copyright and, since the package is
# not one of Debian's own, its changelog as changelog.gz.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tarvel)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(tarvel_package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VENDOR "Tarvel team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVEL_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${TARVEL_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port monitor that shows and sends raw bytes")
set(CPACK_PACKAGE_DESCRIPTION [=[
Tarvel watches one serial line and lets you drive it. It lists the serial
ports under friendly device names, opens one with a small settings dialog,
and shows every byte received and sent in two views: one line per transfer,
with control bytes as their codes, or one line per byte with its index,
character and code.

Send lines may hold bracket escapes that put raw bytes on the wire:
hexadecimal, binary and decimal bytes and two- and four-byte words. Scripts
of send lines can be loaded and saved, and the traffic saved as RTF or plain
text. A built-in loopback port lets you try everything without hardware.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
