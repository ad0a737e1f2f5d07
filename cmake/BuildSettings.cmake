# Build-time settings. They are compiled into the launcher and never read at run time;
# an empty value means the setting is absent.
set(PUBLIC_FIREBASE_API_KEY "" CACHE STRING "Web API key of the identity service")
set(PUBLIC_FIREBASE_PROJECT_ID "" CACHE STRING "Identity service project identifier")
set(PUBLIC_FIREBASE_AUTH_DOMAIN "" CACHE STRING "Identity service authentication domain")
set(DEV_BEARER_TOKEN "" CACHE STRING "Development bearer token (a JSON Web Token)")
# Unconfigured hosts sit under the reserved .invalid domain, so such a build fails plainly
# instead of reaching someone else's server.
set(DEV_DISTRIBUTION_HOST "dev-distribution.carrowind.invalid" CACHE STRING
    "Host (with an optional port) that serves the dev channel's manifests")
set(PROD_DOWNLOAD_HOST "download.carrowind.invalid" CACHE STRING
    "Host (with an optional port) that serves the prod channel's manifests and the launcher manifest")
set(FIREBASE_IDENTITY_BASE "https://identitytoolkit.googleapis.com/v1" CACHE STRING
    "Base URL of the identity toolkit endpoints, without a trailing slash")
set(FIREBASE_SECURETOKEN_URL "https://securetoken.googleapis.com/v1/token" CACHE STRING
    "URL of the token refresh endpoint")
set(TRUSTED_CA_FILE "" CACHE FILEPATH
    "Certificate authorities the launcher trusts instead of the system's store; empty for a release")
set(LAUNCHER_SIGNING_PUBLIC_KEY "" CACHE STRING
    "Publisher's Ed25519 public key (base64 of the raw 32 bytes); set, every launcher build must carry its signature")
set(GAME_SIGNING_PUBLIC_KEYS "" CACHE STRING
    "Publisher's Ed25519 public keys for game releases (base64, comma-separated: the key in use and an offline backup); set, every release must be signed by one")
set(AUTO_UPDATE_INTERVAL_MS 900000 CACHE STRING
    "Milliseconds between periodic update checks; shorter only in a build for the soak run")
set(LAUNCHER_PUBLISHER "Carrowind" CACHE STRING
    "Who publishes the launcher, as its Windows version information and installer name it")
set(LAUNCHER_BUILD_VERSION "0.1.20" CACHE STRING
    "The launcher's own version; empty builds a launcher that reports 0.0.0-dev")

function(_carrowind_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

foreach(setting PUBLIC_FIREBASE_API_KEY PUBLIC_FIREBASE_PROJECT_ID PUBLIC_FIREBASE_AUTH_DOMAIN
                DEV_BEARER_TOKEN DEV_DISTRIBUTION_HOST PROD_DOWNLOAD_HOST
                FIREBASE_IDENTITY_BASE FIREBASE_SECURETOKEN_URL TRUSTED_CA_FILE LAUNCHER_SIGNING_PUBLIC_KEY
                GAME_SIGNING_PUBLIC_KEYS LAUNCHER_BUILD_VERSION)
  _carrowind_cxx_literal(${setting}_LITERAL "${${setting}}")
endforeach()
_carrowind_cxx_literal(SOURCE_DIR_LITERAL "${CMAKE_SOURCE_DIR}")
_carrowind_cxx_literal(BINARY_DIR_LITERAL "${CMAKE_BINARY_DIR}")

if(NOT AUTO_UPDATE_INTERVAL_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "AUTO_UPDATE_INTERVAL_MS must be a whole number of milliseconds: ${AUTO_UPDATE_INTERVAL_MS}")
endif()

set(CARROWIND_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/src/base/build_settings.hpp.in"
               "${CARROWIND_GENERATED_DIR}/build_settings.hpp" @ONLY)

# The version unit exists only when a version is set; the launcher reports 0.0.0-dev without it.
set(_build_version_header "${CARROWIND_GENERATED_DIR}/_build_version.hpp")
if(LAUNCHER_BUILD_VERSION STREQUAL "")
  file(REMOVE "${_build_version_header}")
else()
  configure_file("${CMAKE_SOURCE_DIR}/src/base/_build_version.hpp.in" "${_build_version_header}" @ONLY)
endif()
