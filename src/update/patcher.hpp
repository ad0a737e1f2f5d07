// Bringing an install folder to the state a distribution's manifest describes: fetch the
// manifests, compare every listed file with the disk, download what is missing or differs
// through verified ".part" files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/platform.hpp"
#include "files/sha256.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "os/system.hpp"
#include "update/blocks/block_index.hpp"
#include "update/install_paths.hpp"
#include "update/manifest.hpp"
#include "update/manifest_cache.hpp"
#include "update/release_trust.hpp"
#include "update/verified_files.hpp"

namespace carrowind {

// What planning found, which an update's result reports as it was planned.
struct UpdateCounts {
  int files_checked = 0;
  int files_skipped = 0;
  std::int64_t bytes_to_download = 0;
  std::int64_t bytes_skipped = 0;
  std::int64_t bytes_total = 0;
  int missing_files = 0;
  int changed_files = 0;
  int size_mismatch_files = 0;
};

struct UpdatePlan : UpdateCounts {
  std::vector<ManifestFile> files;
};

struct UpdateResult : UpdateCounts {
  // Empty when an automatic check found the release it found before, which it then does not read.
  Manifest manifest;
  std::string release_version;
  int files_downloaded = 0;
};

// Files in flight at once. A player 80 ms from the host on a 100 Mbit/s line has 1 MB on the way
// at any moment: sixteen files of 64 KiB keep that line full where one at a time would leave it
// idle for a round trip per file. Over HTTP/2 they are streams of one connection; elsewhere
// sixteen connections, which hosts and CDNs take from one client.
inline constexpr unsigned FILES_AT_ONCE = 16;

// Time limits for connecting and for each wait for data, the most bytes a file of unstated size
// may bring, and the files fetched at once.
struct TransferLimits {
  HttpTimeLimit manifest = std::chrono::seconds(30);
  HttpTimeLimit file = std::chrono::seconds(60);
  std::int64_t unsized_file_bytes = MAX_UNSIZED_DOWNLOAD_BYTES;
  unsigned files_at_once = FILES_AT_ONCE;
};

// How planning knows a file whose size matches: by reading it whole, or, where the record of
// verified files shows that nothing has touched it since it was verified, by that record.
enum class FileCheck { full, trust_record };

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
  // A file with a block index whose older bytes are at hand (the installed file, a broken
  // transfer) is fetched in blocks, with one status line saying what that spared. Up to
  // `files_at_once` files travel at once; they go into place in manifest order.
  void download(const Manifest& manifest, const std::vector<ManifestFile>& files, const ProgressCallback& progress = {},
                const StatusCallback& status = {});

  // Steps of the above, open for tests.
  // The root manifest, a JSON object, with its file entries read out (see read_manifest_text).
  ManifestText _fetch_json(const std::string& url);
  static std::string _resolve_url(const Manifest& manifest, const ManifestFile& file);
  std::filesystem::path _target_path(std::string_view manifest_path) const { return paths_.target_path(manifest_path); }
  void _ensure_executable_bit(const Manifest& manifest) const;
  // The verified block index of the file when it has one and there are older bytes to reuse;
  // otherwise nothing, with the reason in `why_not` when there was an index to fetch.
  std::optional<BlockIndex> _block_index(const Manifest& manifest, const ManifestFile& file,
                                         const std::string& file_url, const std::filesystem::path& location,
                                         std::string& why_not);

 private:
  // A release as fetched, its platform manifest not read yet: a root that lists the files itself
  // is read (`manifest`); otherwise `platform_text` is the text of the manifest at `platform_url`.
  struct FetchedRelease {
    std::string release_version;
    std::optional<Manifest> manifest;
    std::string platform_text;
    std::string platform_sha256;
    std::string platform_url;
    std::optional<SignedContent> signed_release;
  };
  FetchedRelease fetch_release(const std::string& manifest_url, const std::string& platform);
  static Manifest read_release(FetchedRelease& release, const std::string& platform);
  // The answer of an update that finds `release` as the last update left it, with its files
  // untouched since (see UpToDate); nothing when it cannot tell.
  std::optional<UpdateResult> still_current(const FetchedRelease& release) const;
  void remember_current(const FetchedRelease& release, const UpdateCounts& plan) const;
  std::filesystem::path manifests_folder() const;
  FetchedRelease fetch_signed_release(const std::string& manifest_url, const nlohmann::json& root,
                                      const std::string& platform);
  void remember_release(const SignedContent& release) const;
  // Brings `file` into its verified part file; `report` and `status` are the file's own. One
  // block search runs at a time, under `searches`: each takes every core.
  void fetch_to_part(const Manifest& manifest, const ManifestFile& file, const PartNames& part_names,
                     const std::function<void(std::int64_t done, std::int64_t expected)>& report,
                     const StatusCallback& status, std::mutex& searches);
  void put_in_place(const ManifestFile& file, VerifiedFiles& verified) const;
  // The document at `url`, through the kept copy of `slot` while an update runs.
  FetchedDocument fetch_document(const std::string& slot, const std::string& url);

  // Fails with "Not enough disk space in ..." when the install's volume cannot hold what `files`
  // bring while each arrives beside the file it replaces, with the record of verified files.
  void check_disk_space(const Manifest& manifest, const std::vector<ManifestFile>& files) const;

  InstallPaths paths_;
  // Set while update_from_distribution runs: reading manifests alone (as a publisher's check
  // does) leaves nothing in the install folder.
  std::optional<ManifestCache> manifest_cache_;
  bool ask_if_changed_ = false;
  HttpClient& http_;
  TransferLimits limits_;
  unsigned hashing_threads_;
  Platform platform_;
};

// Byte counts for people: B, KB, MB, GB, TB in steps of 1024; one decimal above bytes.
std::string format_bytes(std::int64_t value);

}  // namespace carrowind
