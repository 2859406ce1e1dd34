# The Debian package: `cmake --build build --target package` (or `cpack -G DEB` in the build
# folder) makes talvoai_<version>_<arch>.deb. Its dependencies are the runtime libraries the
# programs link (found by dpkg-shlibdeps) and the Qt SQL drivers they load by name.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvoai)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvoai/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvoai)
set(CPACK_PACKAGE_VENDOR "Talvo AI")
set(CPACK_PACKAGE_CONTACT "Talvo AI developers <talvoai@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "builds, trains per group and forecasts with small feed-forward neural networks")
set(CPACK_PACKAGE_DESCRIPTION
  "An engineer builds small feed-forward networks, trains them per group on numeric data \
(mostly time series) and forecasts with them; everything lives in a SQL database: SQLite \
embedded, PostgreSQL for teams. talvoaicmd runs the whole chain unattended.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql")
# The windows' Japanese texts, and Qt's own (file dialogs, edit menus) in Japanese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
include(CPack)
