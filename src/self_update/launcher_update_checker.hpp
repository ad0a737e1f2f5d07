// Finding and downloading a newer launcher build: the manifest check and the verified download
// into the cache of update_folder.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/download.hpp"
#include "net/http.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "settings/config.hpp"

namespace carrowind {

class LauncherUpdateChecker {
 public:
  explicit LauncherUpdateChecker(HttpClient& client,
                                 std::string publisher_key = std::string(build::LAUNCHER_SIGNING_PUBLIC_KEY))
      : http_client(client), signing_public_key(std::move(publisher_key)) {}

  LauncherUpdateManifest fetch_manifest(const std::string& manifest_url);
  std::optional<LauncherUpdate> check(const std::string& manifest_url, const std::string& current_version,
                                      const std::string& os_name = {}, const std::string& arch = {});
  std::filesystem::path download_artifact(const LauncherArtifact& artifact, const std::filesystem::path& target_dir,
                                          const ProgressCallback& progress = {});
  std::optional<LauncherUpdateDownload> check_and_download(const std::string& manifest_url,
                                                           const std::string& current_version,
                                                           const std::filesystem::path& target_dir,
                                                           const ProgressCallback& progress = {});

  HttpClient& http_client;
  // Empty: builds are checked by size and SHA-256 alone, and the manifest is taken as served.
  // Set: the manifest must be signed with it too, unexpired, and each build signed.
  std::string signing_public_key;
  // Where the newest signed manifest taken is kept, so that no older one is taken after it.
  std::optional<std::filesystem::path> accepted_releases;
};

}  // namespace carrowind
