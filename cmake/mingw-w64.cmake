# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers, the posix-threads variant
# (std::thread and std::mutex need it). The Windows libraries come from scripts/windows-deps;
# CARROWIND_MINGW_PREFIXES (a cache or environment variable) names their folders; when neither
# gives it, that script is asked at every configuration, so a changed build of the libraries is
# picked up: its core libraries, and Qt as well for a build with the window.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT DEFINED CARROWIND_MINGW_PREFIXES AND DEFINED ENV{CARROWIND_MINGW_PREFIXES})
  set(CARROWIND_MINGW_PREFIXES "$ENV{CARROWIND_MINGW_PREFIXES}")
endif()
if(NOT DEFINED CARROWIND_MINGW_PREFIXES)
  set(_parts core)
  if(NOT DEFINED CARROWIND_BUILD_UI OR CARROWIND_BUILD_UI)
    list(APPEND _parts ui)
  endif()
  set(CARROWIND_MINGW_PREFIXES "")
  foreach(_part IN LISTS _parts)
    execute_process(
      COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps" prefix ${_part}
      OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "The Windows libraries (${_part}) are not built: run scripts/windows-deps ${_part}")
    endif()
    list(APPEND CARROWIND_MINGW_PREFIXES "${_prefix}")
  endforeach()
endif()
# Checks the compiler makes on its own must see the same folders without asking again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CARROWIND_MINGW_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${CARROWIND_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, uic, rcc) are the host's, of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# libcurl decodes compressed answers with Debian's zlib for MinGW-w64, linked in as the static
# library like libcurl and libcrypto, so that no zlib1.dll has to travel with the launcher.
set(ZLIB_LIBRARY "/usr/${_triple}/lib/libz.a" CACHE FILEPATH "zlib for libcurl, linked in")
