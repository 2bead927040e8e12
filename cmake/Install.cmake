# What `cmake --install` puts under the prefix, beside the program (app/CMakeLists.txt), and the
# Debian package CPack makes of the same tree (scripts/package-deb.sh):
#   KB_INSTALL_BINDIR/kerbside                           the program
#   KB_INSTALL_ASSETSDIR/                                its assets (scenes, templates, sounds, ...)
#   share/applications/io.github.kerbside.Kerbside.desktop
#   share/metainfo/io.github.kerbside.Kerbside.metainfo.xml
#   share/icons/hicolor/*/apps/io.github.kerbside.Kerbside.{png,svg}
#   share/man/man6/kerbside.6

foreach(dir KB_INSTALL_BINDIR KB_INSTALL_ASSETSDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} (${${dir}}) must be a folder under the install prefix, not an absolute path")
  endif()
endforeach()

# The program looks for its assets at this path from its own folder (platform/core/settings.cpp),
# so an installed tree works wherever its prefix is, and a copy moved elsewhere too.
file(RELATIVE_PATH kb_assets_from_bin "/prefix/${KB_INSTALL_BINDIR}" "/prefix/${KB_INSTALL_ASSETSDIR}")
target_compile_definitions(kb_core PRIVATE KB_INSTALLED_ASSETS_DIR="${kb_assets_from_bin}")

set(kb_app_id io.github.kerbside.Kerbside)
# The renderer's demo scene is the kb_demo tool's, not the game's.
install(DIRECTORY assets/ DESTINATION ${KB_INSTALL_ASSETSDIR} REGEX "/assets/demo(/|$)" EXCLUDE)
install(FILES packaging/${kb_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${kb_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY packaging/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES packaging/kerbside.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The Debian package. Its runtime dependencies are the shared libraries the program links, as
# dpkg-shlibdeps (dpkg-dev) finds them, a font for the UI's text, and the GL library SDL opens at
# run time for the window's context (GLX's libGL.so.1; Wayland's libEGL.so.1 is recommended).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kerbside)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D driving game in a city full of traffic")
set(CPACK_PACKAGE_DESCRIPTION "Pick a car in the garage, unlock more with coins, rewarded videos or a rating, \
then drive freely through a city whose streets are full of traffic that keeps to its lanes and waits its \
turn at junctions. Keyboard, gamepad, mouse or touch controls.")
set(CPACK_PACKAGE_CONTACT "The Kerbside developers <kerbside@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-roboto-unhinted | fonts-dejavu-core, libgl1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libegl1, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
