# The desktop's files (icons, menu entry, AppStream metadata, manual pages)
# and the Debian package of the installed tree (scripts/package.sh).

# Icons from a frame of the demo, made at build time by the demo's own tools.
set(icons ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${icons}/256x256/apps/grass.png
  COMMAND grass-capture --media ${CMAKE_SOURCE_DIR}/media --frames 1 --start 3384
          --png ${CMAKE_BINARY_DIR}/icon-frame >/dev/null
  COMMAND grass-media-gen --icons ${CMAKE_BINARY_DIR}/icon-frame/frame-0001.png ${icons}
  DEPENDS grass-capture grass-media-gen ${CMAKE_SOURCE_DIR}/media/grass.png
          ${CMAKE_SOURCE_DIR}/media/ground.jpg ${CMAKE_SOURCE_DIR}/media/grass.vsh
          ${CMAKE_SOURCE_DIR}/media/grass.psh
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the desktop icons from a frame of the demo")
set(desktop_files ${icons}/256x256/apps/grass.png)

# Manual pages and the changelog, with the version filled in, compressed as
# Debian keeps them (-n: no time stamp, so the package is reproducible).
set(pages app/grass.1 tools/grass-capture/grass-capture.1 tools/grass-asm/grass-asm.1
          tools/media-gen/grass-media-gen.1)
foreach(source ${pages} packaging/changelog)
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${CMAKE_BINARY_DIR}/packaging/${name} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/packaging/${name}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${name})
  list(APPEND desktop_files ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  if(source MATCHES "\\.1$")
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(grass-desktop-files ALL DEPENDS ${desktop_files})

configure_file(packaging/org.example.grass.metainfo.xml ${CMAKE_BINARY_DIR}/packaging/org.example.grass.metainfo.xml @ONLY)
install(DIRECTORY ${icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES packaging/org.example.grass.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/org.example.grass.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grass)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "The Swaying Grass developers <grass@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time demo of grass blades swaying in the wind")
# The extended description; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small real-time demo: 400 textured grass blades sway in the wind over a
textured ground, moved by a vertex shader and coloured by a pixel shader. It
is written against Win32 and Direct3D 8 and runs on its own multi-threaded
software GPU over SDL2.

Also included are the tools grass-capture (the demo without a display,
writing its frames as PNG), grass-asm (the shader assembler) and
grass-media-gen (the demo's images).")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
include(CPack)
