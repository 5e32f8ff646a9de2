# What an installation of the widget holds (GNU layout under the prefix), and
# the Debian package made from it with CPack:
#   bin/orvanta-rec-widget, bin/orvanta-rec
#   lib/orvanta-rec/orvanta-rec-player.so   the clip player module
#   share/orvanta-rec/            the widget's data files (found from bin/)
#   share/applications/orvanta-rec.desktop, share/metainfo/org.orvanta.rec.metainfo.xml
#   share/icons/hicolor/…/apps/orvanta-rec.{svg,png}
#   share/bash-completion/completions/orvanta-rec, share/man/man1/orvanta-rec.1
# Test stand-ins, benchmarks and fuzzers are never installed. The preset
# "package" builds only what is installed (its build preset names the targets).
include(GNUInstallDirs)

set(ORVANTA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/orvanta-rec)
set(ORVANTA_PACKAGING_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(ORVANTA_PACKAGING_BINARY ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS orvanta-rec-widget orvanta-rec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The speakers window's clip player, a module the widget opens with the first
# clip (lib/orvanta-rec/ beside bin/ under the prefix).
install(TARGETS nostrel_clip_player LIBRARY DESTINATION lib/orvanta-rec)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/nostrel/assets/ DESTINATION ${ORVANTA_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/tolvern/assets/логотип.png DESTINATION ${ORVANTA_DATA_DIR}/tolvern)

# The desktop entry and the AppStream metadata.
configure_file(${ORVANTA_PACKAGING_SOURCE}/orvanta-rec.desktop.in
  ${ORVANTA_PACKAGING_BINARY}/orvanta-rec.desktop @ONLY)
configure_file(${ORVANTA_PACKAGING_SOURCE}/org.orvanta.rec.metainfo.xml.in
  ${ORVANTA_PACKAGING_BINARY}/org.orvanta.rec.metainfo.xml @ONLY)
install(FILES ${ORVANTA_PACKAGING_BINARY}/orvanta-rec.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVANTA_PACKAGING_BINARY}/org.orvanta.rec.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons of the desktop's theme: the drawing itself, and PNG sizes rendered from it.
add_custom_command(
  OUTPUT ${ORVANTA_PACKAGING_BINARY}/icons/hicolor/256x256/apps/orvanta-rec.png
  COMMAND orvanta-pictures --icon-theme ${PROJECT_SOURCE_DIR}/nostrel/assets/значок.svg
    orvanta-rec ${ORVANTA_PACKAGING_BINARY}/icons
  DEPENDS orvanta-pictures ${PROJECT_SOURCE_DIR}/nostrel/assets/значок.svg
  COMMENT "Rendering the icons of the desktop's theme"
  VERBATIM)
add_custom_target(orvanta_theme_icons ALL
  DEPENDS ${ORVANTA_PACKAGING_BINARY}/icons/hicolor/256x256/apps/orvanta-rec.png)
install(DIRECTORY ${ORVANTA_PACKAGING_BINARY}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PROJECT_SOURCE_DIR}/nostrel/assets/значок.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME orvanta-rec.svg)

# The completion and the manual page, made from the command table (nostrel/cli).
set(ORVANTA_CLI_DOCS ${PROJECT_BINARY_DIR}/share/orvanta-rec-docs)
install(FILES ${ORVANTA_CLI_DOCS}/orvanta-rec
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${ORVANTA_CLI_DOCS}/orvanta-rec.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package orvanta-rec_<version>_amd64.deb. Linked libraries give
# their own dependencies (dpkg-shlibdeps). Named here: the libraries the
# widget opens on first use (libcurl, libsecret, libpulse), which no link
# records, and the programs it starts or talks to: ffmpeg packs, a
# PulseAudio-compatible server records, a Secret Service keeps the sign-in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta-rec)
set(CPACK_PACKAGE_VERSION ${ORVANTA_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvanta")
set(CPACK_PACKAGE_CONTACT "Orvanta <rec@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Запись встреч для сотрудников агентства")
set(CPACK_PACKAGE_DESCRIPTION
  "Виджет записывает встречу двумя дорожками (микрофон и системный звук), упаковывает её и отправляет на сервер агентства, который готовит протокол.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANTA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4, libsecret-1-0, libpulse0, ffmpeg, pulseaudio | pipewire-pulse, gnome-keyring | kwalletmanager | keepassxc")
# The browser sign-in opens the address with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
