// Where downloaded launcher builds are kept: a folder of the user's own under the system's
// temporary folder, one subfolder per build.
#pragma once

#include <filesystem>
#include <string>

#include "self_update/launcher_update_manifest.hpp"

namespace carrowind {

// <system temporary folder>/carrowind-launcher/updates
std::filesystem::path launcher_update_download_dir();
// The download folder, made ready for use: the temporary folder is shared with other users, so
// both folders are created for this user only and refused (SystemError) when they are links,
// belong to someone else or can be written by others.
std::filesystem::path prepare_launcher_update_download_dir();
// <target_dir>/<first 16 digits of sha256>/<file>; throws DataError for an unsafe file name.
std::filesystem::path launcher_artifact_cache_path(const LauncherArtifact& artifact,
                                                   const std::filesystem::path& target_dir);
// The name unchanged when it is a plain file name; else DataError.
std::string safe_file_name(const std::string& file_name);

}  // namespace carrowind
