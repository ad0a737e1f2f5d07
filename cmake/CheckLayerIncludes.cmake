# Run by the build for one layer (see Layers.cmake): FOLDER is the layer's folder under src/,
# REACHABLE the folders it may include and FILES its headers and sources (both with "|" between
# items), ROOT the project's root.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" REACHABLE "${REACHABLE}")
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" includes REGEX "^#include \"[^\"]+/[^\"/]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)/[^\"/]+\".*" "\\1" included_folder "${line}")
    if(NOT included_folder IN_LIST REACHABLE)
      file(RELATIVE_PATH shown "${ROOT}" "${file}")
      message(FATAL_ERROR "${shown} includes a header of ${included_folder}/, which ${FOLDER}/ does not link")
    endif()
  endforeach()
endforeach()
