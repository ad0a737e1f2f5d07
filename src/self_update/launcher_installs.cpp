/*
 * Recognises a launcher that runs from a folder named after its version and clears away the older
 * versions beside it.
 */
#include "self_update/launcher_installs.hpp"

#include "self_update/semver.hpp"

namespace carrowind {
namespace {

constexpr char LAUNCHER_FILE[] = "carrowind-launcher";

bool is_version(const std::string& name) {
  try {
    parse_semver(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::filesystem::path> launcher_versions_folder(const std::filesystem::path& executable,
                                                              std::string_view version) {
  const std::filesystem::path folder = executable.parent_path();
  // For versions/1.4.0/carrowind-launcher and version "1.4.0" the answer is "versions". A bare
  // 1.4.0/carrowind-launcher has no folder above it to name and gives nullopt.
  if (executable.filename() != LAUNCHER_FILE || folder.filename() != version || !folder.has_parent_path()) {
    return std::nullopt;
  }
  return folder.parent_path();
}

std::vector<std::string> remove_older_launcher_versions(const std::filesystem::path& versions,
                                                        std::string_view running_version) {
  std::vector<std::string> removed;
  // Without a valid running version nothing can be ranked below it, so nothing is removed.
  if (!is_version(std::string(running_version))) {
    return removed;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(versions, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // is_directory follows links, so a link to a version's folder has to be ruled out separately.
    // The running version and newer ones compare as 0 or more and stay.
    if (!entry.is_directory(ignored) || entry.is_symlink(ignored) || !is_version(name) ||
        compare_versions(name, running_version) >= 0 ||
        !std::filesystem::is_regular_file(entry.path() / LAUNCHER_FILE, ignored)) {
      continue;
    }
    if (std::filesystem::remove_all(entry.path(), ignored) != static_cast<std::uintmax_t>(-1) && !ignored) {
      removed.push_back(name);
    }
  }
  return removed;
}

}  // namespace carrowind
