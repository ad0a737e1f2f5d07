/*
 * Names and prepares the folder for downloaded launcher builds and forms each build's path inside
 * it. launcher_update_download_dir only names the usual place, while
 * prepare_launcher_update_download_dir creates folders and may return a different one, so
 * downloads belong under the path it returns.
 */
#include "self_update/update_folder.hpp"

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"

namespace carrowind {

std::filesystem::path launcher_update_download_dir() {
  return std::filesystem::temp_directory_path() / "carrowind-launcher" / "updates";
}

namespace {

std::filesystem::path private_updates_folder(const std::filesystem::path& folder) {
  // The parent is settled first, because whoever controls it could replace even a private folder
  // inside it.
  if (!make_private_folder(folder.parent_path()) || !make_private_folder(folder)) {
    throw SystemError("The launcher update folder " + native_path_text(folder) + " is not private to this user");
  }
  return folder;
}

}  // namespace

std::filesystem::path prepare_launcher_update_download_dir() {
  const std::filesystem::path shared = launcher_update_download_dir();
  if (make_private_folder(shared.parent_path())) {
    return private_updates_folder(shared);
  }
  // On a temporary folder shared by several users, another one may have made the launcher's
  // folder first; this user's builds then go beside it, under the same rules.
  const std::optional<std::filesystem::path> own = own_folder_beside(shared.parent_path());
  // With no folder of the user's own, the shared one is tried once more, so a refusal ends in the
  // SystemError that names it.
  return private_updates_folder(own ? *own / shared.filename() : shared);
}

std::string safe_file_name(const std::string& file_name) {
  // The last test applies the platform's own path rules: on Windows "C:a.exe" holds no slash, yet
  // its filename() is "a.exe", so it is refused.
  const bool plain = !file_name.empty() && file_name.find_first_of("/\\") == std::string::npos && file_name != "." &&
                     file_name != ".." && !has_control_character(file_name) &&
                     path_from_utf8(file_name).filename() == path_from_utf8(file_name);
  if (!plain) {
    throw DataError("Unsafe launcher artifact file name: " + file_name);
  }
  return file_name;
}

std::filesystem::path launcher_artifact_cache_path(const LauncherArtifact& artifact,
                                                   const std::filesystem::path& target_dir) {
  const std::string file = safe_file_name(artifact.file);
  return target_dir / artifact.sha256.substr(0, 16) / path_from_utf8(file);
}

}  // namespace carrowind
