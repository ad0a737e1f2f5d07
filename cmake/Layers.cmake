# The launcher's code in layers: one folder of src/ a library, each linking only the folders below
# it. Before a layer compiles, the build reads every file of its folder and stops when one includes
# a header of a folder the layer does not link, so a header-only use cannot slip past the link.
#
#   carrowind_layer(<folder> SOURCES <files...> LINKS <folders below>... [LIBRARIES <other targets>...])
#
# The target is carrowind_<folder> with "/" written as "_" (update/blocks is carrowind_update_blocks).

function(_carrowind_layer_target out folder)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "carrowind_${name}" PARENT_SCOPE)
endfunction()

function(carrowind_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;LINKS;LIBRARIES")
  _carrowind_layer_target(target "${folder}")

  # What this folder may include: itself and everything its links may include.
  set(reachable "${folder}")
  set(linked_targets "")
  foreach(below IN LISTS LAYER_LINKS)
    get_property(below_reachable GLOBAL PROPERTY "CARROWIND_LAYER_REACHES_${below}" SET)
    if(NOT below_reachable)
      message(FATAL_ERROR "${folder} links ${below}, which is not a folder declared before it")
    endif()
    get_property(below_reachable GLOBAL PROPERTY "CARROWIND_LAYER_REACHES_${below}")
    list(APPEND reachable ${below_reachable})
    _carrowind_layer_target(below_target "${below}")
    list(APPEND linked_targets "${below_target}")
  endforeach()
  list(REMOVE_DUPLICATES reachable)
  set_property(GLOBAL PROPERTY "CARROWIND_LAYER_REACHES_${folder}" "${reachable}")

  set(src "${PROJECT_SOURCE_DIR}/src")
  file(GLOB files CONFIGURE_DEPENDS "${src}/${folder}/*.hpp" "${src}/${folder}/*.cpp")
  set(checked "${CMAKE_CURRENT_BINARY_DIR}/includes_checked")
  # Lists travel to the script with "|" between items: a command line would split them at ";".
  string(REPLACE ";" "|" reachable_arg "${reachable}")
  string(REPLACE ";" "|" files_arg "${files}")
  add_custom_command(OUTPUT "${checked}"
    COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${folder}" "-DREACHABLE=${reachable_arg}" "-DROOT=${PROJECT_SOURCE_DIR}"
            "-DFILES=${files_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${checked}"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${checked}")

  add_library(${target} STATIC ${LAYER_SOURCES})
  target_include_directories(${target} PUBLIC "${src}" "${CARROWIND_GENERATED_DIR}")
  target_link_libraries(${target} PUBLIC ${linked_targets} PRIVATE ${LAYER_LIBRARIES})
  add_dependencies(${target} ${target}_includes)
  carrowind_warnings(${target})
endfunction()
