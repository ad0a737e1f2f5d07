// The second stage of an update: comparing every file a manifest lists with the install folder,
// through the record of files already verified, to settle which files must be fetched. And the
// note of a release that an update left whole, by which the next automatic check knows it current
// without reading its manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/platform.hpp"
#include "update/install_paths.hpp"
#include "update/manifest.hpp"
#include "update/release_fetch.hpp"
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
  // Entries of the manifest planned, which outlives the plan: a fresh install of 100,000 files
  // would otherwise hold each entry twice.
  std::vector<const ManifestFile*> files;
  // The bytes each of `files` replaces as the plan found them, 0 where nothing regular lies: the
  // transfer's check of the disk space then looks at no file a second time.
  std::vector<std::int64_t> replaced_bytes;
  // The record of verified files as the plan left it, for the transfer of `files` to add to
  // rather than read it back; and whether it says other than the record as saved.
  std::optional<VerifiedFiles> verified;
  bool record_changed = false;
};

// How planning knows a file whose size matches: by reading it whole, or, where the record of
// verified files shows that nothing has touched it since it was verified, by that record.
enum class FileCheck { full, trust_record };

// The files of `manifest` that are missing from the install folder or differ, in manifest order.
// Files whose size matches are hashed on up to `hashing_threads` threads at once. Records what it
// verified in the plan's `verified`, for the caller to save when `record_changed`. Fails at the
// first entry that is unsafe or cannot be read, as one pass over the entries would. An automatic
// check trusts `recorded` when given (see VerifiedFiles::load), and loads the record otherwise.
UpdatePlan plan_files(const Manifest& manifest, const InstallPaths& paths, FileCheck check, unsigned hashing_threads,
                      Platform platform, std::optional<VerifiedFiles> recorded = std::nullopt);

// The counts of an update that finds `release` as the last update left it, with its files
// untouched since (see UpToDate); nothing when it cannot tell. `manifests_folder` keeps the note.
std::optional<UpdateCounts> still_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                                          const FetchedRelease& release);

// Notes that every file of `release` is in place, verified and named in the record as saved.
void remember_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                      const FetchedRelease& release, const UpdateCounts& plan);

}  // namespace carrowind
