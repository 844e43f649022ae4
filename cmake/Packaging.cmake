# Installation and packages. Only the product is installed: the two programs, the project-editing
# scripts with our Ruby layer, the icon and the desktop entry. Tests, test stand-ins, the development
# backend and the fixture tools never are.
#
# The programs look for their resources relative to their own location (core/Settings.cpp):
#   Linux   <prefix>/bin/corvane(-cli)        -> <prefix>/share/corvane/resources
#   macOS   Corvane.app/Contents/MacOS/...    -> Corvane.app/Contents/Resources
#   build   build/bin/...                     -> build/resources

set(CORVANE_ICON_DIR ${CMAKE_SOURCE_DIR}/packaging/icons)

if(APPLE)
  install(TARGETS corvane BUNDLE DESTINATION .)
  # The command-line tool sits beside the window's executable so that both find Contents/Resources.
  install(TARGETS corvane-cli RUNTIME DESTINATION Corvane.app/Contents/MacOS)
  # Copy Qt and the other non-system libraries into the bundle (macdeployqt, through Qt's deploy
  # support) so that the disk image stands alone. The tool runs in the install prefix.
  set(corvane_deploy_script ${CMAKE_BINARY_DIR}/deploy_corvane_bundle.cmake)
  file(GENERATE OUTPUT ${corvane_deploy_script} CONTENT "
include(\"${QT_DEPLOY_SUPPORT}\")
qt6_deploy_runtime_dependencies(
    EXECUTABLE \"Corvane.app\"
    ADDITIONAL_EXECUTABLES \"Corvane.app/Contents/MacOS/corvane-cli\")
")
  install(SCRIPT ${corvane_deploy_script})

  set(CPACK_GENERATOR DragNDrop)
  set(CPACK_DMG_VOLUME_NAME "Corvane ${PROJECT_VERSION}")
  set(CPACK_PACKAGE_ICON ${CORVANE_ICON_DIR}/Corvane.icns)
else()
  include(GNUInstallDirs)
  install(TARGETS corvane corvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/resources PATTERN .keep EXCLUDE)
  install(FILES packaging/linux/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128 256 512)
    install(FILES ${CORVANE_ICON_DIR}/corvane-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME corvane.png)
  endforeach()
  install(FILES ${CORVANE_ICON_DIR}/corvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME corvane)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CORVANE_BUILD_NUMBER})
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # Libraries the programs link (Qt Core/Gui/Widgets/Network, libplist, OpenSSL, the C++ runtime)
  # are found by dpkg-shlibdeps; what is loaded or run at run time is named here: Qt's D-Bus
  # library and platform plugins, Ruby for the project-editing scripts, and the archive and
  # certificate tools the jobs run.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6dbus6, qt6-qpa-plugins, ruby, unzip, zip, openssl")
endif()

set(CPACK_PACKAGE_NAME Corvane)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane developers <dev@corvane.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "模板工程自动化工具 - SDK template project automation")
set(CPACK_PACKAGE_DESCRIPTION "Corvane keeps a game studio's SDK template projects current and ships them:
SDK template update, ad configuration update, Cocos encrypted resources import, IPA export and
APK / AAB export, in a window and as the command-line tool corvane-cli.")
# Debug information stays in the build tree; the packages carry stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
