// The second stage of an update: comparing every file a manifest lists with the install folder,
// through the record of files already verified, to settle which files must be fetched. And the
// note of a release that an update left whole, by which the next automatic check knows it current
// without reading its manifest.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "update/install_paths.hpp"
#include "update/manifest.hpp"
#include "update/release_fetch.hpp"
#include "update/transfer_pass.hpp"
#include "update/verified_files.hpp"
#include "update/work_list.hpp"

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
  // How many entries the plan has work for.
  std::size_t files_to_fetch = 0;
  // Those of a manifest read entry by entry, kept in a file (when the install folder can be
  // written), in manifest order. The others, in `files`: entries of a manifest held whole, which
  // outlives the plan, or of `held_files`, which the plan holds itself.
  std::unique_ptr<WorkList> work;
  std::vector<const ManifestFile*> files;
  std::deque<ManifestFile> held_files;
  // The bytes each of `files` replaces as the plan found them, 0 where nothing regular lies: the
  // transfer's check of the disk space then looks at no file a second time. And what all of them
  // need of the disk.
  std::vector<std::int64_t> replaced_bytes;
  DiskNeed disk_need;
  // The record of verified files written anew as the plan went, for the transfer of `files` to add
  // to; for each of `files`, how many files of that record stand before it. And whether it says
  // other than the record as saved.
  std::unique_ptr<RecordDraft> record;
  std::vector<std::size_t> recorded_before;
  bool record_changed = false;
};

// How planning knows a file whose size matches: by reading it whole, or, where the record of
// verified files shows that nothing has touched it since it was verified, by that record.
enum class FileCheck { full, trust_record };

// Plans an update from a manifest's entries as they are read, in manifest order, a stretch at a
// time: what is held of them does not grow with the manifest; the entries with work go to a
// work list where the install folder can be written, else are held. Files
// whose size matches are hashed on up to `hashing_threads` threads at once. The plan fails at the
// first entry that is unsafe or cannot be read, as one pass over the entries would; the entries
// after it are then passed over.
class Planner {
 public:
  // `most_files_listed` bounds the record where it is loaded whole (see RecordInStep).
  Planner(const InstallPaths& paths, FileCheck check, unsigned hashing_threads, Platform platform,
          std::size_t most_files_listed);
  ~Planner();
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;

  // The next entries. Those with work are written to the plan's work list, or taken out of
  // `entries` and held by the plan.
  void plan(std::vector<ManifestFile>& entries);
  // Every entry of a manifest held whole, which outlives the plan.
  void plan(const std::vector<ManifestFile>& files);

  // Gives each entry of the manifest to the function it is handed, in manifest order.
  using EntriesAgain = std::function<void(const std::function<void(const ManifestFile&)>&)>;
  // The plan, or its first failure thrown. Where an entry's path ends with ".part", the entries
  // are met `again` to see whether another one is received into it.
  UpdatePlan finish(const EntriesAgain& again);

 private:
  struct Pending;
  void plan_stretch(const ManifestFile* entries, std::size_t count, std::vector<ManifestFile>* held);
  // Reads the pending files whose size matches, then settles every pending entry in manifest order.
  void settle(std::vector<ManifestFile>* held);
  void fail(std::size_t index, std::exception_ptr failure);

  const InstallPaths& paths_;
  FileCheck check_;
  unsigned threads_;
  // Each looking thread's own, as they keep the folders they meet.
  std::vector<InstallPaths> other_paths_;
  std::optional<RecordInStep> recorded_;
  std::unique_ptr<RecordDraft> draft_;
  std::unique_ptr<WorkList> work_;
  PartNames part_names_;
  UpdatePlan plan_;
  std::vector<Pending> pending_;
  std::size_t met_ = 0;
  std::int64_t total_ = 0;
  bool read_and_recorded_ = false;
  std::optional<std::size_t> failed_at_;
  std::exception_ptr failure_;
};

// The files of `manifest`, held whole, that are missing from the install folder or differ, in
// manifest order (see Planner). An automatic check trusts the record of verified files as saved.
UpdatePlan plan_files(const Manifest& manifest, const InstallPaths& paths, FileCheck check, unsigned hashing_threads,
                      Platform platform);

// A release's manifest, with the plan of an update from it.
struct PlannedRelease {
  // Without its file entries where they were read one at a time from a platform manifest: the plan
  // holds those it has work for.
  Manifest manifest;
  UpdatePlan plan;
};

// Reads the release's manifest and plans an update from it (see Planner) in one pass over it: a
// platform manifest's entries are planned as they are read, never all held. Fails as reading it
// whole, checking that it offers `platform` and then planning would: its reading first, then what
// the manifest holds, then the plan.
PlannedRelease plan_release(FetchedRelease& release, const std::string& platform, const InstallPaths& paths,
                            FileCheck check, unsigned hashing_threads, Platform platform_rules);

// The counts of an update that finds `release` as the last update left it, with its files
// untouched since (see UpToDate); nothing when it cannot tell. `manifests_folder` keeps the note.
std::optional<UpdateCounts> still_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                                          const FetchedRelease& release);

// Notes that every file of `release` is in place, verified and named in the record as saved.
void remember_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                      const FetchedRelease& release, const UpdateCounts& plan);

}  // namespace carrowind
