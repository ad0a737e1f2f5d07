#include "update/patcher.hpp"

#include <system_error>
#include <utility>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/threads.hpp"
#include "files/file_io.hpp"
#include "os/error_text.hpp"
#include "os/file_lock.hpp"
#include "os/files.hpp"
#include "os/held_folder.hpp"
#include "update/manifest_cache.hpp"
#include "update/verified_files.hpp"

namespace carrowind {
namespace {

const std::filesystem::path& created(const std::filesystem::path& folder) {
  create_folders(folder);
  return folder;
}

}  // namespace

Patcher::Patcher(std::filesystem::path folder, HttpClient& http, TransferLimits limits, unsigned hashing_threads,
                 Platform platform)
    : install_dir(std::move(folder)),
      paths_(created(install_dir), platform),
      http_(http),
      limits_(limits),
      hashing_threads_(hashing_threads),
      platform_(platform) {}

UpdateResult Patcher::update_from_distribution(const std::string& manifest_url, const std::string& platform,
                                               const ProgressCallback& progress, const StatusCallback& status,
                                               FileCheck check) {
  // Two launchers (a double click, two accounts sharing a games folder) must not write the same
  // files at once: one would truncate what the other is receiving. The system lets the lock go
  // when the process ends, however it ends.
  // A folder no one can write (another account's install, a read-only volume) cannot be written
  // by another update either: it is checked unlocked, and fails only once it needs a file.
  std::optional<FileLock> lock;
  std::optional<std::string> not_writable;
  try {
    std::optional<FileLock> taken = FileLock::try_lock(install_dir / UPDATE_LOCK_FILE);
    if (!taken) {
      throw RuntimeError("Another update of " + native_path_text(install_dir) + " is running");
    }
    lock.emplace(std::move(*taken));
  } catch (const FolderNotWritable& error) {
    not_writable = error.what();
  }
  // This update's manifests are kept for the next one, which asks for each only if it changed.
  // A host's validators may not tell two versions of a file apart that were written within one
  // second (nginx's are its time and size), so only the automatic checks, which come back a
  // quarter hour later, ask whether the manifests changed; the player's own update fetches them
  // afresh, and keeps them for the next check. A root that names its platform manifest's digest
  // names it exactly: a kept copy of that one needs no request at either.
  ManifestCache cache(manifests_folder());
  ReleaseFetch fetch(http_, limits_.manifest, release_trust, install_dir, &cache, check == FileCheck::trust_record);
  FetchedRelease release = fetch.fetch_release(manifest_url, platform);
  if (release.signed_release) {
    fetch.remember_release(*release.signed_release);
  }
  const auto tell_plan = [&](const UpdateCounts& counts, std::size_t to_download) {
    if (status) {
      status("Update plan: " + std::to_string(counts.files_skipped) + "/" + std::to_string(counts.files_checked) +
             " files already current (" + format_bytes(counts.bytes_skipped) + "), " + std::to_string(to_download) +
             " files to download (" + format_bytes(counts.bytes_to_download) + ").");
    }
  };
  // The quarter-hourly check mostly finds the release it found before, its files untouched.
  if (check == FileCheck::trust_record) {
    if (const std::optional<UpdateCounts> current = still_current(manifests_folder(), paths_, release)) {
      tell_plan(*current, 0);
      UpdateResult result;
      static_cast<UpdateCounts&>(result) = *current;
      result.release_version = release.release_version;
      return result;
    }
  }
  PlannedRelease planned = plan_release(release, platform, paths_, check, hashing_threads_, platform_);
  const Manifest& manifest = planned.manifest;
  UpdatePlan& plan = planned.plan;
  // A transfer saves the record once its files are in place; saved here as well, the record of a
  // game of 100,000 files would be written twice before the first file is asked for.
  if (plan.files_to_fetch == 0 && plan.record_changed) {
    plan.record->save();
  }
  tell_plan(plan, plan.files_to_fetch);
  if (not_writable && plan.files_to_fetch > 0) {
    throw SystemError("Cannot write to the install folder " + native_path_text(install_dir) + ": " + *not_writable);
  }
  transfer(manifest, plan, release.host_compresses, progress, status);
  _ensure_executable_bit(manifest);
  remember_current(manifests_folder(), paths_, release, plan);

  UpdateResult result;
  static_cast<UpdateCounts&>(result) = plan;
  result.release_version = manifest.release_version.value_or(manifest.git_hash.value_or(manifest.version));
  result.files_downloaded = static_cast<int>(plan.files_to_fetch);
  result.manifest = std::move(planned.manifest);
  return result;
}

std::filesystem::path Patcher::manifests_folder() const { return install_dir / VERIFIED_FILES_FOLDER / "manifests"; }

// Reading manifests alone (as a publisher's check does) leaves nothing in the install folder.
ReleaseFetch Patcher::fetch_without_cache() {
  return ReleaseFetch(http_, limits_.manifest, release_trust, install_dir);
}

ManifestText Patcher::_fetch_json(const std::string& url) { return fetch_without_cache().fetch_root(url); }

Manifest Patcher::fetch_manifest(const std::string& url) { return fetch_without_cache().fetch_manifest(url); }

Manifest Patcher::fetch_platform_manifest(const std::string& manifest_url, const std::string& platform) {
  FetchedRelease release = fetch_without_cache().fetch_release(manifest_url, platform);
  return ReleaseFetch::read_release(release, platform);
}

std::optional<std::string> Patcher::local_sha256(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return std::nullopt;
  }
  return sha256_file(path);
}

UpdatePlan Patcher::plan_update(const Manifest& manifest, FileCheck check) {
  UpdatePlan plan = plan_files(manifest, paths_, check, hashing_threads_, platform_);
  if (plan.record_changed) {
    plan.record->save();
  }
  return plan;
}

void Patcher::transfer(const Manifest& manifest, UpdatePlan& plan, bool host_compresses,
                       const ProgressCallback& progress, const StatusCallback& status) {
  if (plan.files_to_fetch == 0) {
    return;
  }
  // Every file that arrives is recorded as verified, also when a later one fails.
  RecordDraft& record = *plan.record;
  struct SaveWhenDone {
    RecordDraft& record;
    ~SaveWhenDone() { record.save(); }
  } save_when_done{record};
  TransferPass pass(install_dir, paths_, http_, limits_, hashing_threads_, platform_);
  const auto run = [&](const std::vector<const ManifestFile*>& files, std::span<const std::int64_t> replaced_bytes,
                       std::span<const std::size_t> recorded_before, bool disk_checked) {
    pass.run(manifest, files,
             {replaced_bytes, static_cast<std::size_t>(plan.files_checked), true, host_compresses, &plan.disk_need,
              disk_checked},
             progress, status, [&](std::size_t file, const std::filesystem::path& location, const FileStamp& stamp) {
               if (const auto sha256 = digest_of_hex(files[file]->sha256.text())) {
                 record.put_in_place(recorded_before[file], record_key(paths_.folder(), location), stamp, *sha256);
               }
             });
  };
  if (!plan.work) {
    run(plan.files, plan.replaced_bytes, plan.recorded_before, false);
  } else {
    // The entries a stretch at a time from the work list: each stretch's transfer ends before the
    // next begins, and what was checked of the disk holds for them all.
    for (bool first = true;; first = false) {
      const PlannedStretch stretch = plan.work->next(std::max<std::size_t>(1, limits_.files_a_stretch));
      if (stretch.files.empty()) {
        break;
      }
      std::vector<const ManifestFile*> files;
      for (const ManifestFile& file : stretch.files) {
        files.push_back(&file);
      }
      run(files, stretch.replaced_bytes, stretch.recorded_before, !first);
    }
  }
  pass.tell_small_files_in_blocks(status);
}

std::vector<ManifestFile> Patcher::plan(const Manifest& manifest) {
  std::vector<ManifestFile> files;
  for (const ManifestFile* file : plan_update(manifest).files) {
    files.push_back(*file);
  }
  return files;
}

void Patcher::download(const Manifest& manifest, const std::vector<ManifestFile>& files,
                       const ProgressCallback& progress, const StatusCallback& status) {
  std::vector<const ManifestFile*> entries;
  for (const ManifestFile& file : files) {
    entries.push_back(&file);
  }
  if (entries.empty()) {
    return;
  }
  VerifiedFiles verified = VerifiedFiles::load(paths_.folder(), manifest.files.size());
  struct SaveWhenDone {
    const VerifiedFiles& verified;
    ~SaveWhenDone() { save_quietly(verified); }
  } save_when_done{verified};
  TransferPass pass(install_dir, paths_, http_, limits_, hashing_threads_, platform_);
  pass.run(manifest, entries, {{}, manifest.files.size(), false}, progress, status,
           [&](std::size_t file, const std::filesystem::path& location, const FileStamp& stamp) {
             verified.remember(location, stamp, entries[file]->sha256.text());
           });
  pass.tell_small_files_in_blocks(status);
}

void Patcher::_ensure_executable_bit(const Manifest& manifest) const {
  if (!manifest.executable) {
    return;
  }
  const std::filesystem::path location = paths_.target_path(manifest.executable->get());
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(location, error))) {
    return;
  }
  // Reached in its folder held open, as the update wrote it: a folder swapped for a link since
  // leads the change nowhere else.
  const HeldFolder folder =
      HeldFolder(paths_.folder()).inner(location.parent_path().lexically_relative(paths_.folder()));
  const std::filesystem::path name = location.filename();
  if (const std::error_code refused = make_executable(FileSpot(folder, name))) {
    throw SystemError(os_error_text(refused, location));
  }
}

}  // namespace carrowind
