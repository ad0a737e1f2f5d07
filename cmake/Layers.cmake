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
    COMMAND "${CMAKE_COMMAND}" "-DWHO=${folder}/" "-DREACHABLE=${reachable_arg}" "-DROOT=${PROJECT_SOURCE_DIR}"
            "-DFILES=${files_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${checked}"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS "${checked}")

  add_library(${target} STATIC ${LAYER_SOURCES})
  set_property(TARGET ${target} PROPERTY CARROWIND_INCLUDABLE_FOLDERS "${reachable}")
  target_include_directories(${target} PUBLIC "${src}" "${CARROWIND_GENERATED_DIR}")
  target_link_libraries(${target} PUBLIC ${linked_targets} PRIVATE ${LAYER_LIBRARIES})
  add_dependencies(${target} ${target}_includes)
  carrowind_warnings(${target})
endfunction()

# Programs outside src/ (main.cpp, tools/, bench/, tests/) are held to the same line: a file may
# include a header of a layer only when its program links that layer, directly or through the
# libraries it links. A library of their own (the test servers, say) offers its folders by
# setting CARROWIND_INCLUDABLE_FOLDERS on itself, as each layer does.
#
#   carrowind_check_program_includes(<folder>...)   every program and library defined under them

function(_carrowind_includable out target)
  set(folders "")
  set(seen "")
  set(pending "${target}")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET "${current}")
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(offered "${current}" CARROWIND_INCLUDABLE_FOLDERS)
    if(offered)
      list(APPEND folders ${offered})
    endif()
    get_target_property(type "${current}" TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct "${current}" LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface "${current}" INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:x> and the like carry the target inside.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
      list(APPEND pending "${link}")
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

function(_carrowind_targets_under out directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _carrowind_targets_under(below "${child}")
    list(APPEND targets ${below})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(carrowind_check_program_includes)
  foreach(directory IN LISTS ARGN)
    _carrowind_targets_under(targets "${directory}")
    foreach(target IN LISTS targets)
      get_target_property(type "${target}" TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(source_dir "${target}" SOURCE_DIR)
      get_target_property(sources "${target}" SOURCES)
      set(files "")
      foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.(cpp|hpp)$")
          continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        if(NOT source MATCHES "^${PROJECT_SOURCE_DIR}/" OR source MATCHES "^${PROJECT_SOURCE_DIR}/src/"
           OR source MATCHES "^${PROJECT_BINARY_DIR}/")
          continue()
        endif()
        list(APPEND files "${source}")
      endforeach()
      if(NOT files)
        continue()
      endif()
      # Its own headers are followed from the files that include them, through its include folders.
      get_target_property(include_dirs "${target}" INCLUDE_DIRECTORIES)
      set(dirs "")
      foreach(dir IN LISTS include_dirs)
        if(dir MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/src$")
          list(APPEND dirs "${dir}")
        endif()
      endforeach()
      # The tests' helpers are reached through the tests' folder, also by what borrows them.
      list(APPEND dirs "${PROJECT_SOURCE_DIR}/tests")
      list(REMOVE_DUPLICATES dirs)
      file(GLOB_RECURSE own_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/*.hpp" "${source_dir}/*.hpp")
      _carrowind_includable(reachable "${target}")
      string(REPLACE ";" "|" reachable_arg "${reachable}")
      string(REPLACE ";" "|" files_arg "${files}")
      string(REPLACE ";" "|" dirs_arg "${dirs}")
      set(checked "${CMAKE_BINARY_DIR}/includes_checked/${target}")
      add_custom_command(OUTPUT "${checked}"
        COMMAND "${CMAKE_COMMAND}" "-DWHO=${target}" "-DREACHABLE=${reachable_arg}" "-DROOT=${PROJECT_SOURCE_DIR}"
                "-DFILES=${files_arg}" "-DDIRS=${dirs_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
        COMMAND "${CMAKE_COMMAND}" -E touch "${checked}"
        DEPENDS ${files} ${own_headers} "${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
        VERBATIM)
      add_custom_target(${target}_includes DEPENDS "${checked}")
      add_dependencies(${target} ${target}_includes)
    endforeach()
  endforeach()
endfunction()
