# The Debian packages, made with CPack from the build tree (scripts/package.sh):
# plovex (the program, plovex-cli and what a desktop needs to show them) and
# plovex-gateway-sim (the test gateway, for trying a set-up without the real one).

include(GNUInstallDirs)

set(PLOVEX_APP_ID io.github.plovex.Plovex)
set(PLOVEX_PACKAGE_MAINTAINER "The Plovex developers <plovex@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(PLOVEX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PLOVEX_STAGED_DIR ${CMAKE_BINARY_DIR}/packaging)

# Man pages and the changelog go in compressed, as Debian policy asks; gzip -n
# keeps the output free of time stamps, so the package is reproducible.
set(PLOVEX_COMPRESSED)
foreach(source docs/man/plovex.1 docs/man/plovex-cli.1 docs/man/plovex-gateway-sim.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(out ${PLOVEX_STAGED_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLOVEX_STAGED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${PLOVEX_STAGED_DIR}/${name}
    COMMAND gzip -9nf ${PLOVEX_STAGED_DIR}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND PLOVEX_COMPRESSED ${out})
endforeach()
add_custom_target(plovex_package_files ALL DEPENDS ${PLOVEX_COMPRESSED})

install(TARGETS plovex plovex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plovex)
install(FILES ${PLOVEX_PACKAGING_DIR}/${PLOVEX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT plovex)
install(FILES ${PLOVEX_PACKAGING_DIR}/${PLOVEX_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT plovex)
install(FILES ${PLOVEX_PACKAGING_DIR}/${PLOVEX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT plovex)
install(FILES ${PLOVEX_STAGED_DIR}/plovex.1.gz ${PLOVEX_STAGED_DIR}/plovex-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plovex)

install(TARGETS plovex-gateway-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES ${PLOVEX_STAGED_DIR}/plovex-gateway-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)

foreach(component plovex sim)
  set(package plovex)
  if(component STREQUAL "sim")
    set(package plovex-gateway-sim)
  endif()
  install(FILES ${PLOVEX_PACKAGING_DIR}/copyright ${PLOVEX_STAGED_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plovex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PLOVEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL plovex sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/plovex/plovex)

set(CPACK_DEBIAN_PLOVEX_PACKAGE_NAME plovex)
set(CPACK_DEBIAN_PLOVEX_PACKAGE_SECTION net)
# libcurl is opened at run time (dlopen), so shlibdeps cannot see it; nor
# Qt's Chinese texts for its file dialogs and buttons, which are data.
set(CPACK_DEBIAN_PLOVEX_PACKAGE_DEPENDS "libcurl4 (>= 7.74.0), qt6-translations-l10n")
# CPack indents the lines after the first itself and turns an empty line
# into the " ." of a paragraph break.
set(CPACK_DEBIAN_PLOVEX_DESCRIPTION "SMS gateway client for a shop's host software
Plovex runs beside a shop's membership or point-of-sale program: that
program writes a batch of recipients and a message into sms.txt and starts
plovex, with a window or with the argument auto to send headlessly. Each
recipient is one request to the cloud SMS gateway; every send is recorded in
a local SQLite log and a journal.

plovex-cli is the same core from a terminal: settings, account, send
records, templates, a check before sending, sending, resuming an
interrupted batch and reconciling the log with the gateway.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME plovex-gateway-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_DESCRIPTION "test SMS gateway for Plovex
plovex-gateway-sim is a real HTTP server on 127.0.0.1 that speaks the
gateway's side of Plovex's four operations (send, account check, send
records, template lookup) with an account, templates and records held in
memory, and can inject faults. It is for trying a shop's set-up and for
tests, not for sending real messages.")

include(CPack)
