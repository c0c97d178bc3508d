# Installation: the program in a folder of its own with its styles beside it (the style
# lookup looks next to the executable, through links), a link to it on the search path,
# and the desktop entry, the icons and the AppStream metainfo under one application id.
include(GNUInstallDirs)

set(QUORVIX_APP_ID test.tavelmo.Quorvix)
set(QUORVIX_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/quorvix)

install(TARGETS quorvix RUNTIME DESTINATION ${QUORVIX_INSTALL_DIR})
file(GLOB QUORVIX_STYLE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/styles/*.orcastyle)
install(FILES ${QUORVIX_STYLE_FILES} DESTINATION ${QUORVIX_INSTALL_DIR}/styles)

# A relative link, so that the installed tree can be moved or staged with DESTDIR.
install(CODE "set(QUORVIX_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
set(QUORVIX_EXECUTABLE [[${QUORVIX_INSTALL_DIR}/quorvix]])")
install(CODE [[
  foreach(dir QUORVIX_BINDIR QUORVIX_EXECUTABLE)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH target "${QUORVIX_BINDIR}" "${QUORVIX_EXECUTABLE}")
  set(link "$ENV{DESTDIR}${QUORVIX_BINDIR}/quorvix")
  message(STATUS "Installing: ${link} -> ${target}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${QUORVIX_BINDIR}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
]])

install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVIX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUORVIX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 72 96 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quorvix-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUORVIX_APP_ID}.png)
endforeach()
