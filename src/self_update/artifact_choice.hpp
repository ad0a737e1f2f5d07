// Which of a launcher update's builds suits this machine: the system and processor as the launcher
// update manifest names them.
#pragma once

#include <string>

#include "base/platform.hpp"
#include "os/system.hpp"
#include "self_update/launcher_update_manifest.hpp"

namespace carrowind {

// "windows", "macos" or "linux": the launcher updater's names, not the game's platform keys.
std::string current_os_name(Platform platform = current_platform());
// x64, arm64, another machine name in lower case, or "unknown" for an empty one.
std::string current_arch(const std::string& reported_machine_name);
std::string current_arch();

// Primary first, then the first installer, then the first match for the system; throws
// DataError naming what the manifest has when none matches.
LauncherArtifact select_artifact(const LauncherUpdateManifest& manifest, const std::string& os_name,
                                 const std::string& arch);

}  // namespace carrowind
