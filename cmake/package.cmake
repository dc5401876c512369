# The Debian package: `cpack -G DEB` in a build tree (scripts/package.sh does it all).

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/flipmote)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${doc_dir})
# Debian policy wants a compressed changelog in every package's documentation.
set(changelog ${CMAKE_BINARY_DIR}/changelog.Debian)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(FLIPMOTE_MAINTAINER "Flipmote developers <flipmote@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the Debian package")
file(WRITE ${changelog} "flipmote (${PROJECT_VERSION}-1) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${FLIPMOTE_MAINTAINER}  ${changelog_date}
")
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog} VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flipmote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FLIPMOTE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use your phone or watch as a Bluetooth slide clicker")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Flipmote plays the Bluetooth LE peripheral role through BlueZ; a remote app on
your phone or watch connects and sends next, previous, start and end, which
become key presses in the presentation program. Each new device is approved
once. The program lives in the tray and speaks English and Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary; what it loads or talks to at run time does not show there:
# bluetoothd, the X11 and Wayland platform plug-ins, and (recommended) a CJK font and Qt's own translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bluez, qt6-qpa-plugins, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/data/debian/postinst ${PROJECT_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
