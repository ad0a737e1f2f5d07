// Handing a downloaded launcher build to the system, as the player would open it.
#pragma once

#include <filesystem>

#include "base/platform.hpp"
#include "os/system.hpp"

namespace carrowind {

// Adds the execute bits everywhere but on Windows; throws SystemError.
void ensure_openable(const std::filesystem::path& path, Platform platform = current_platform());
// Opens the build as the user would: the shell's default action on Windows, `open` on macOS,
// elsewhere the file run from its own folder. Does not wait. Throws SystemError.
void open_launcher_update_artifact(const std::filesystem::path& path);

}  // namespace carrowind
