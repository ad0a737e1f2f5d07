// Finding, downloading and handing over a newer launcher build: the manifest check, the
// verified download cache under the system temporary folder, and opening the build.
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

// "windows", "macos" or "linux": the launcher updater's names, not the game's platform keys.
std::string current_os_name(Platform platform = current_platform());
// x64, arm64, another machine name in lower case, or "unknown" for an empty one.
std::string current_arch(const std::string& reported_machine_name);
std::string current_arch();

// <system temporary folder>/carrowind-launcher/updates
std::filesystem::path launcher_update_download_dir();
// The download folder, made ready for use: the temporary folder is shared with other users, so
// both folders are created for this user only and refused (OSError) when they are links,
// belong to someone else or can be written by others.
std::filesystem::path prepare_launcher_update_download_dir();
// <target_dir>/<first 16 digits of sha256>/<file>; throws ValueError for an unsafe file name.
std::filesystem::path launcher_artifact_cache_path(const LauncherArtifact& artifact,
                                                   const std::filesystem::path& target_dir);
// The name unchanged when it is a plain file name; else ValueError.
std::string safe_file_name(const std::string& file_name);
// A regular file with the artifact's size (unless 0) and SHA-256; never fails.
bool verify_artifact_file(const std::filesystem::path& path, const LauncherArtifact& artifact);
// With a publisher's key, the build must carry a valid signature of its bytes; throws
// ValueError with one line. Without a key, nothing is asked.
void verify_launcher_build_signature(const std::filesystem::path& path, const LauncherArtifact& artifact,
                                     std::string_view signing_public_key);
// The size, the digest and, with a key, the signature, checked again right before a build is
// used; throws ValueError with one line.
void verify_launcher_build(const std::filesystem::path& path, const LauncherArtifact& artifact,
                           std::string_view signing_public_key);
// Primary first, then the first installer, then the first match for the system.
LauncherArtifact select_artifact(const LauncherUpdateManifest& manifest, const std::string& os_name,
                                 const std::string& arch);
// Adds the execute bits everywhere but on Windows; throws OSError.
void ensure_openable(const std::filesystem::path& path, Platform platform = current_platform());
// Opens the build as the user would: the shell's default action on Windows, `open` on macOS,
// elsewhere the file run from its own folder. Does not wait. Throws OSError.
void open_launcher_update_artifact(const std::filesystem::path& path);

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
  // Empty: builds are checked by size and SHA-256 alone.
  std::string signing_public_key;
};

}  // namespace carrowind
