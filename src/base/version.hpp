#pragma once

#include <string_view>

namespace carrowind {

// The launcher's own version: the build's version when the build sets one, else "0.0.0-dev".
extern const std::string_view LAUNCHER_VERSION;

}  // namespace carrowind
