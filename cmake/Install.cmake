# The installed tree (cmake --install) and the Debian package (cpack).
#
#   bin/veldrun                               stripped in Release
#   share/applications/veldrun.desktop
#   share/icons/hicolor/{scalable,48x48,256x256}/apps/veldrun.{svg,png}
#   share/metainfo/org.orvelle.Veldrun.metainfo.xml
#   share/man/man1/veldrun.1.gz
#   share/doc/veldrun/veldrun.htm             found by the program (HelpFilePath)
#   share/doc/veldrun/{copyright,changelog.gz}  what Debian policy asks of a package
include(GNUInstallDirs)

set(VELDRUN_DATA ${PROJECT_SOURCE_DIR}/data)
# The window's logo is the application icon as well.
set(VELDRUN_ICON_SVG ${PROJECT_SOURCE_DIR}/ui/icons/logo.svg)

target_link_options(veldrun PRIVATE $<$<CONFIG:Release>:-s>)
install(TARGETS veldrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELDRUN_DATA}/veldrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VELDRUN_DATA}/org.orvelle.Veldrun.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/docs/veldrun.htm ${VELDRUN_DATA}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veldrun)

# Man page and changelog compressed as Debian wants them: gzip -9, no name or
# time stamp in the header, so two builds give the same bytes.
set(gzipped)
foreach(pair "veldrun.1|${CMAKE_INSTALL_MANDIR}/man1" "changelog|${CMAKE_INSTALL_DATADIR}/doc/veldrun")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 dest)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
    COMMAND gzip -9nc ${VELDRUN_DATA}/${name} > ${gz}
    DEPENDS ${VELDRUN_DATA}/${name}
    COMMENT "Compressing ${name}")
  install(FILES ${gz} DESTINATION ${dest})
  list(APPEND gzipped ${gz})
endforeach()
add_custom_target(veldrun_gzipped ALL DEPENDS ${gzipped})
install(FILES ${VELDRUN_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME veldrun.svg)

# Bitmap icons for menus that do not scale SVG, rendered from the same picture.
find_program(VELDRUN_RSVG_CONVERT rsvg-convert)
if(VELDRUN_RSVG_CONVERT)
  set(pngs)
  foreach(size 48 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/veldrun.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${VELDRUN_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VELDRUN_ICON_SVG}
      DEPENDS ${VELDRUN_ICON_SVG}
      COMMENT "Rendering the ${size} px icon")
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(veldrun_icons ALL DEPENDS ${pngs})
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the install tree gets no PNG icons")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldrun)
set(CPACK_PACKAGE_VENDOR Orvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian wants lines under 80 columns and a summary that does not start with the name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps local and server folder trees in step over FTP, FTPS or SFTP")
set(CPACK_PACKAGE_DESCRIPTION
    "Veldrun compares a local folder tree with one on a server, proposes one
action per file (upload, download, delete on either side, time sync) and
runs them. It comes as a Qt desktop program and as a headless command line
on the same engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(VELDRUN_MAINTAINER "Veldrun-Team <veldrun@orvelle.org>" CACHE STRING "Maintainer field of the .deb")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELDRUN_MAINTAINER}")
# Depends: from the libraries the program actually links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Time zones for "Zeitzone des Servers"; the CA store for FTPS certificates.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tzdata, ca-certificates")
# Help opens in the program's own viewer; a browser is only for "Im Browser öffnen".
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
include(CPack)
