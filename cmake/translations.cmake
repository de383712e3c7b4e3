# The catalogues: each po/<lang>.po of po/LINGUAS compiled by msgfmt into
# <build>/locale/<lang>/LC_MESSAGES/kavunaruro.mo, where the program in the
# build tree finds them (linux/os/translations.h), and installed in
# share/locale. The desktop file and the AppStream metadata take their
# translations from the same catalogues.

find_program(KR_MSGFMT msgfmt REQUIRED)
set(KR_PO_DIR ${PROJECT_SOURCE_DIR}/po)
file(STRINGS ${KR_PO_DIR}/LINGUAS KR_LANGUAGES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KR_PO_DIR}/LINGUAS)
set(KR_LOCALE_DIR ${PROJECT_BINARY_DIR}/locale)

set(kr_catalogues)
foreach(lang IN LISTS KR_LANGUAGES)
  set(mo ${KR_LOCALE_DIR}/${lang}/LC_MESSAGES/kavunaruro.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KR_LOCALE_DIR}/${lang}/LC_MESSAGES
    COMMAND ${KR_MSGFMT} --check -o ${mo} ${KR_PO_DIR}/${lang}.po
    DEPENDS ${KR_PO_DIR}/${lang}.po
    COMMENT "Compiling the ${lang} catalogue"
    VERBATIM)
  list(APPEND kr_catalogues ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

set(kr_po_files)
foreach(lang IN LISTS KR_LANGUAGES)
  list(APPEND kr_po_files ${KR_PO_DIR}/${lang}.po)
endforeach()
set(KR_DESKTOP_FILE ${PROJECT_BINARY_DIR}/org.kavunaruro.KavunaRuro.desktop)
add_custom_command(
  OUTPUT ${KR_DESKTOP_FILE}
  COMMAND ${KR_MSGFMT} --desktop --template=${PROJECT_SOURCE_DIR}/data/org.kavunaruro.KavunaRuro.desktop.in
          -d ${KR_PO_DIR} -o ${KR_DESKTOP_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/org.kavunaruro.KavunaRuro.desktop.in ${kr_po_files} ${KR_PO_DIR}/LINGUAS
  COMMENT "Translating the desktop file"
  VERBATIM)
add_custom_target(kavunaruro_catalogues ALL DEPENDS ${kr_catalogues} ${KR_DESKTOP_FILE})
# The program in the build tree speaks its languages however it is built
# (scripts/run.sh builds the program alone).
add_dependencies(kavunaruro kavunaruro_catalogues)
install(FILES ${KR_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The AppStream metadata: its template with the version filled in, then
# translated (msgfmt reads it by the metainfo rules, for its name's ending).
set(KR_METAINFO_FILE ${PROJECT_BINARY_DIR}/org.kavunaruro.KavunaRuro.metainfo.xml)
set(kr_metainfo_template ${PROJECT_BINARY_DIR}/metainfo/org.kavunaruro.KavunaRuro.metainfo.xml)
function(kr_translated_metainfo)
  add_custom_command(
    OUTPUT ${KR_METAINFO_FILE}
    COMMAND ${KR_MSGFMT} --xml --template=${kr_metainfo_template} -d ${KR_PO_DIR} -o ${KR_METAINFO_FILE}
    DEPENDS ${kr_metainfo_template} ${kr_po_files} ${KR_PO_DIR}/LINGUAS
    COMMENT "Translating the AppStream metadata"
    VERBATIM)
  add_custom_target(kavunaruro_metainfo ALL DEPENDS ${KR_METAINFO_FILE})
endfunction()
