// Bringing an install folder to the state a distribution's manifest describes, in three stages:
// fetch and trust the manifests (release_fetch), compare every listed file with the disk
// (update_plan), and download what is missing or differs through verified ".part" files
// (transfer_pass).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "files/sha256.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "os/system.hpp"
#include "update/install_paths.hpp"
#include "update/manifest.hpp"
#include "update/manifest_text.hpp"
#include "update/release_fetch.hpp"
#include "update/release_trust.hpp"
#include "update/transfer_pass.hpp"
#include "update/update_plan.hpp"

namespace carrowind {

struct UpdateResult : UpdateCounts {
  // Nothing when an automatic check found the release it found before, which it then does not
  // read. A platform manifest's file entries, read one at a time, are not held in it.
  std::optional<Manifest> manifest;
  std::string release_version;
  int files_downloaded = 0;
};

class Patcher {
 public:
  // Creates the install folder with its parents; throws SystemError when it cannot. Planning hashes
  // files on up to `hashing_threads` threads at once. Paths are checked against the names that
  // `platform` treats as special.
  Patcher(std::filesystem::path install_dir, HttpClient& http, TransferLimits limits = {},
          unsigned hashing_threads = digest_threads(), Platform platform = current_platform());

  const std::filesystem::path install_dir;
  // Whose releases are taken; by default any release the host serves.
  ReleaseTrust release_trust;

  UpdateResult update_from_distribution(const std::string& manifest_url, const std::string& platform,
                                        const ProgressCallback& progress = {}, const StatusCallback& status = {},
                                        FileCheck check = FileCheck::full);

  Manifest fetch_platform_manifest(const std::string& manifest_url, const std::string& platform);
  Manifest fetch_manifest(const std::string& url);

  // Records what it verified in the install folder (see VerifiedFiles), as download() does.
  UpdatePlan plan_update(const Manifest& manifest, FileCheck check = FileCheck::full);
  std::vector<ManifestFile> plan(const Manifest& manifest);
  static std::optional<std::string> local_sha256(const std::filesystem::path& path);
  // See TransferPass::run.
  void download(const Manifest& manifest, const std::vector<ManifestFile>& files, const ProgressCallback& progress = {},
                const StatusCallback& status = {});

  // Steps of the above, open for tests.
  // The root manifest, a JSON object, with its file entries read out (see read_manifest_text).
  ManifestText _fetch_json(const std::string& url);
  static std::string _resolve_url(const Manifest& manifest, const ManifestFile& file) {
    return file_url(manifest, file);
  }
  std::filesystem::path _target_path(std::string_view manifest_path) const { return paths_.target_path(manifest_path); }
  void _ensure_executable_bit(const Manifest& manifest) const;

 private:
  ReleaseFetch fetch_without_cache();
  // Fetches the plan's files and records them in its record, saved when done, also on a failure.
  // Blocks are weighed against whole files compressed where the host compresses.
  void transfer(const Manifest& manifest, UpdatePlan& plan, bool host_compresses, const ProgressCallback& progress,
                const StatusCallback& status);
  // Where an update keeps the manifests it fetched, for the next one.
  std::filesystem::path manifests_folder() const;

  InstallPaths paths_;
  HttpClient& http_;
  TransferLimits limits_;
  unsigned hashing_threads_;
  Platform platform_;
};

}  // namespace carrowind
