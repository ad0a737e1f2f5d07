// Launchers that the Linux package unpacks for the player, one folder a version side by side
// (<versions>/<version>/carrowind-launcher). Once a newer one runs, the older ones are only
// space: about 117 MiB each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carrowind {

// The folder of versions when `executable` is the launcher of such a folder named `version`.
std::optional<std::filesystem::path> launcher_versions_folder(const std::filesystem::path& executable,
                                                              std::string_view version);

// Removes the folders of versions that rank below `running_version`. A folder counts only when
// its name is a version and it holds a launcher, so nothing else there is touched (the link to
// the current version, the player's data, which never lives there); one that cannot be removed
// stays. Returns the names removed.
std::vector<std::string> remove_older_launcher_versions(const std::filesystem::path& versions,
                                                        std::string_view running_version);

}  // namespace carrowind
