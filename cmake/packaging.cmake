# Installed beside the program and the application icon: the tray's own
# icons, the AppStream metadata, the man page and the package's documents;
# and the Debian package itself (cpack -G DEB, see scripts/package.sh).

set(KR_HOMEPAGE "https://kavunaruro.org/")
set(KR_LICENSE "MIT")
set(KR_MAINTAINER "KavunaRuro Dev <dev@kavunaruro.org>")
set(KR_SUMMARY "Keep the computer awake on demand from the status area")
# The release date follows SOURCE_DATE_EPOCH when it is set, for reproducible
# packages.
string(TIMESTAMP KR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The status and menu glyphs, drawn by the same code that installs them per
# user; an installed program that finds them in <prefix>/share/icons uses
# them and writes nothing at start.
add_executable(kavunaruro_write_themed_icons ${PROJECT_SOURCE_DIR}/tools/write_themed_icons.cpp)
target_link_libraries(kavunaruro_write_themed_icons PRIVATE kr_app)
set(KR_THEMED_ICONS_DIR ${PROJECT_BINARY_DIR}/themed-icons)
add_custom_command(
  OUTPUT ${KR_THEMED_ICONS_DIR}/stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KR_THEMED_ICONS_DIR}/hicolor
  COMMAND kavunaruro_write_themed_icons ${KR_THEMED_ICONS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${KR_THEMED_ICONS_DIR}/stamp
  DEPENDS kavunaruro_write_themed_icons
  COMMENT "Drawing the tray's symbolic icons"
  VERBATIM)
add_custom_target(kavunaruro_themed_icons ALL DEPENDS ${KR_THEMED_ICONS_DIR}/stamp)
install(DIRECTORY ${KR_THEMED_ICONS_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

configure_file(${PROJECT_SOURCE_DIR}/data/org.kavunaruro.KavunaRuro.metainfo.xml.in
               ${kr_metainfo_template} @ONLY)
kr_translated_metainfo()
install(FILES ${KR_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

find_program(KR_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/data/kavunaruro.1.in ${PROJECT_BINARY_DIR}/man/kavunaruro.1 @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/man/kavunaruro.1.gz
  COMMAND ${KR_GZIP} -9nkf ${PROJECT_BINARY_DIR}/man/kavunaruro.1
  DEPENDS ${PROJECT_BINARY_DIR}/man/kavunaruro.1
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(kavunaruro_man ALL DEPENDS ${PROJECT_BINARY_DIR}/man/kavunaruro.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/kavunaruro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants its copyright file and a compressed changelog of the package in the
# package's documentation folder.
set(KR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kavunaruro)
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
  COMMAND ${KR_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog.Debian
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.Debian
  VERBATIM)
add_custom_target(kavunaruro_doc ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz
        DESTINATION ${KR_DOC_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavunaruro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KavunaRuro")
set(CPACK_PACKAGE_CONTACT ${KR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${KR_SUMMARY})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KR_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded while the program runs rather than linked (linux/x11/xcb.h), so the
# scan of the binaries cannot see them; the versions are those that have
# every function the program calls (xcb_poll_for_queued_event came in 1.8).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxcb1 (>= 1.8), libxcb-keysyms1 (>= 0.4.0)")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The long description below the summary, which cpack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KavunaRuro lives in the panel's status area and keeps the computer from
going to sleep while you need it: for a chosen length, until a chosen clock
time or without end, optionally keeping the screen on too. It stops by
itself when the time is up or the battery runs low, and can be controlled
from scripts with kavunaruro --start, --stop, --toggle and --status.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Only what a user needs: the program and its data, not the tests.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
