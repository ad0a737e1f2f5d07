# The launcher's Windows resources: its icon, version information and application manifest, one
# object that the launcher links, and its Windows tests too, so that they check what it carries.
set(CARROWIND_PRODUCT_NAME "Carrowind Launcher")
if(LAUNCHER_BUILD_VERSION STREQUAL "")
  set(CARROWIND_PACKAGE_VERSION "0.0.0-dev")
else()
  set(CARROWIND_PACKAGE_VERSION "${LAUNCHER_BUILD_VERSION}")
endif()
# Windows numbers a version with four whole numbers; a pre-release label has no place there.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _numbers "${CARROWIND_PACKAGE_VERSION}")
set(CARROWIND_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(CARROWIND_RC_VERSION_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
string(REPLACE "\"" "\"\"" CARROWIND_PUBLISHER_RC "${LAUNCHER_PUBLISHER}")
set(CARROWIND_ICON_FILE "${PROJECT_SOURCE_DIR}/resources/icons/carrowind-launcher.ico")
set(CARROWIND_MANIFEST_FILE "${CARROWIND_GENERATED_DIR}/carrowind-launcher.manifest")
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/carrowind-launcher.manifest" "${CARROWIND_MANIFEST_FILE}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/carrowind-launcher.rc.in"
               "${CARROWIND_GENERATED_DIR}/carrowind-launcher.rc" @ONLY)
add_library(carrowind_windows_resources OBJECT "${CARROWIND_GENERATED_DIR}/carrowind-launcher.rc")
set_source_files_properties("${CARROWIND_GENERATED_DIR}/carrowind-launcher.rc" PROPERTIES
  OBJECT_DEPENDS "${CARROWIND_ICON_FILE};${CARROWIND_MANIFEST_FILE}")
