# What a Linux user gets from `cmake --install` and from the Debian package:
# the executable (installed by src/main), a desktop entry and the icon in the
# hicolor theme. The page is compiled into the executable, so nothing else is
# needed at run time.
include(GNUInstallDirs)

set(QUILLET_APP_ID com.brindle.quillet)
set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})

# Exec names the installed executables by their full paths: KWin matches the
# host's against the running program to grant X-KDE-Wayland-Interfaces.
set(QUILLET_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/quillet)
set(QUILLET_INSTALLED_HOST ${CMAKE_INSTALL_FULL_BINDIR}/quillet-host)
foreach(entry ${QUILLET_APP_ID} ${QUILLET_APP_ID}-host)
  configure_file(${packaging_dir}/${entry}.desktop.in
                 ${CMAKE_BINARY_DIR}/packaging/${entry}.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${entry}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endforeach()

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${packaging_dir}/icons/hicolor/${size}x${size}/apps/${QUILLET_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${packaging_dir}/icons/quillet.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILLET_APP_ID}.svg)

# Debian package: `cpack -G DEB` in a build directory configured with
# -DCMAKE_INSTALL_PREFIX=/usr and a release build type.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "Brindle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite the selected text in any application with Ctrl+Alt+E")
set(CPACK_PACKAGE_DESCRIPTION
    "Select text in any application, press Ctrl+Alt+E, and the selection is\n"
    "replaced in place by a rewrite from an OpenAI chat model, in the manner of\n"
    "the active MIAM, a writing persona that you choose or create. Needs an\n"
    "X11 session and an OpenAI API key. The key is kept in the desktop's\n"
    "Secret Service keyring.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quillet developers <quillet@brindle.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A Secret Service to hold the key, xdg-open for the two web links, and a
# colour emoji font for the navigation icons and emoji avatars.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
