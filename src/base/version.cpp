/*
 * Picks the version at compile time: BUILD_VERSION where the include path holds
 * _build_version.hpp, a fixed text otherwise.
 */
#include "base/version.hpp"

#if __has_include("_build_version.hpp")
#include "_build_version.hpp"
#define CARROWIND_HAS_BUILD_VERSION 1
#endif

namespace carrowind {

#ifdef CARROWIND_HAS_BUILD_VERSION
const std::string_view LAUNCHER_VERSION = build::BUILD_VERSION;
#else
const std::string_view LAUNCHER_VERSION = "0.0.0-dev";
#endif

}  // namespace carrowind
