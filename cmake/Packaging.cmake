# The installed launcher is one folder, the executable with its resources beside it (where an
# installed launcher looks for them), and can be moved as a whole. It carries every library it
# loads but those every desktop has (packaging/bundle-linux-runtime), so it starts on any current
# distribution. CPack packs that folder for Linux twice: a .tar.gz to unpack by hand, and a
# self-extracting .sh that a launcher update manifest lists as the Linux build, since the launcher
# runs the build it downloads.
install(TARGETS carrowind-launcher RUNTIME DESTINATION .)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/" DESTINATION resources)
# The menu entry and description the self-extracting package installs for the user, and the
# way to remove it; the .tar.gz carries them too (README: where they go).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/carrowind-launcher.desktop"
              "${PROJECT_BINARY_DIR}/packaging/com.carrowind.Launcher.metainfo.xml" DESTINATION share)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/packaging/linux/uninstall" DESTINATION .)
set(_qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
install(CODE "
  execute_process(
    COMMAND bash \"${PROJECT_SOURCE_DIR}/packaging/bundle-linux-runtime\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \"${_qt_plugins}\"
    COMMAND_ERROR_IS_FATAL ANY)
")

if(LAUNCHER_BUILD_VERSION STREQUAL "")
  set(CARROWIND_PACKAGE_VERSION "0.0.0-dev")
else()
  set(CARROWIND_PACKAGE_VERSION "${LAUNCHER_BUILD_VERSION}")
endif()
string(TIMESTAMP CARROWIND_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/com.carrowind.Launcher.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/com.carrowind.Launcher.metainfo.xml" @ONLY)
string(REPLACE "x86_64" "x64" _package_arch "${CMAKE_SYSTEM_PROCESSOR}")
string(REPLACE "aarch64" "arm64" _package_arch "${_package_arch}")

set(CPACK_PACKAGE_NAME "carrowind-launcher")
set(CPACK_PACKAGE_VENDOR "${LAUNCHER_PUBLISHER}")
set(CPACK_PACKAGE_VERSION "${CARROWIND_PACKAGE_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "carrowind-launcher-${CARROWIND_PACKAGE_VERSION}-linux-${_package_arch}")
set(CPACK_GENERATOR "TGZ;STGZ")
set(CPACK_STGZ_HEADER_FILE "${PROJECT_SOURCE_DIR}/packaging/linux-self-extract-header.sh")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/package-permissions.cmake")
include(CPack)
