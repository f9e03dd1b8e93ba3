# The Debian package, built from the install rules by CPack:
#   cmake --build build --target norvo-telecom && (cd build && cpack -G DEB)
# gives build/norvo-telecom_VERSION_amd64.deb. Its dependencies are computed by
# dpkg-shlibdeps from the libraries the program links.
include(GNUInstallDirs)
# Installing (and so packaging) needs only what it installs, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian's documentation files: a copyright notice, a changelog and the manual
# page, compressed the way Debian tools expect (gzip -9n: no name, no timestamp).
set(NORVO_PACKAGE_DOC ${CMAKE_INSTALL_DATADIR}/doc/norvo-telecom)
find_program(NORVO_GZIP gzip REQUIRED)
execute_process(COMMAND ${NORVO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${NORVO_PACKAGE_DOC})
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${NORVO_PACKAGE_DOC})
execute_process(COMMAND ${NORVO_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/norvo-telecom.1
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/norvo-telecom.1.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/norvo-telecom.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME norvo-telecom)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvo-telecom)
set(CPACK_PACKAGE_VENDOR "Norvo Télécom")
set(CPACK_PACKAGE_CONTACT "Norvo Télécom <soutien@norvo-telecom.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "softphone for Norvo Télécom lines")
set(CPACK_PACKAGE_DESCRIPTION
    "Calls, SMS and voicemail of Norvo Télécom SIP lines over TLS and SRTP, with\n a tray icon; registers itself for norvo-telecom: provisioning links.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read or loaded at run time, not linked: the dialer's fonts, and libcurl
# (loaded with the first web request).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, pulseaudio | pipewire-pulse")
include(CPack)
