#include "update/update_plan.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "base/errors.hpp"
#include "base/threads.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "os/error_text.hpp"
#include "os/file_stamp.hpp"
#include "os/files.hpp"
#include "update/up_to_date.hpp"
#include "update/verified_files.hpp"

namespace carrowind {
namespace {

// Sizes are not negative, so a total that fits holds every partial sum of the plan as well.
void add_to_total(std::int64_t& total, std::int64_t size) {
  if (size > std::numeric_limits<std::int64_t>::max() - total) {
    throw DataError("Manifest sizes add up to more than " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
                    " bytes");
  }
  total += size;
}

// The entries looked at before the files among them whose size matches are read: enough files
// to keep every core reading, few enough that a manifest of a million entries costs no more.
constexpr std::size_t PLAN_WINDOW_ENTRIES = 65536;
constexpr std::size_t PLAN_WINDOW_FILES_TO_READ = 4096;
constexpr std::int64_t PLAN_WINDOW_BYTES_TO_READ = std::int64_t{1} << 30;

// The entries whose targets are looked up at once, handed to the threads in runs of neighbours.
constexpr std::size_t TARGETS_AHEAD = 4096;
constexpr std::size_t TARGETS_A_RUN = 256;

// Where each entry lands and what lies there, looked up a stretch of entries ahead of the plan on
// several threads: the look is a system call per entry, most of what an update of a game of many
// files waits for before its first request. Each thread has paths of its own, as they keep the
// folders they meet. The stretch is cut into runs of neighbouring entries, so that a folder is
// mostly met by one thread, and a thread takes the next run when done with one: looks take
// unequal times (a folder met for the first time costs one more), and with one run a thread, the
// first to end waited for the other a quarter of the time on average.
class TargetsAhead {
 public:
  TargetsAhead(const InstallPaths& paths, const std::vector<ManifestFile>& files, unsigned threads)
      : paths_(paths), files_(files), threads_(std::max(1U, threads)), others_(threads_ - 1, paths) {}

  // The target of entry `index`, asked in manifest order; throws what looking it up threw.
  const InstallPaths::TargetFile& at(std::size_t index) {
    if (index < first_ || index >= first_ + targets_.size()) {
      look_ahead_from(index);
    }
    const std::size_t slot = index - first_;
    if (failures_[slot]) {
      std::rethrow_exception(failures_[slot]);
    }
    return targets_[slot];
  }

 private:
  void look_ahead_from(std::size_t index) {
    first_ = index;
    const std::size_t count = std::min(TARGETS_AHEAD, files_.size() - index);
    targets_.assign(count, {});
    failures_.assign(count, nullptr);
    const std::size_t runs = (count + TARGETS_A_RUN - 1) / TARGETS_A_RUN;
    std::atomic<std::size_t> next_thread = 0;
    std::atomic<std::size_t> next_run = 0;
    run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads_, runs)), [&] {
      const std::size_t thread = next_thread++;
      const InstallPaths& paths = thread == 0 ? paths_ : others_[thread - 1];
      for (std::size_t run = next_run++; run < runs; run = next_run++) {
        for (std::size_t slot = run * TARGETS_A_RUN; slot < std::min(count, (run + 1) * TARGETS_A_RUN); ++slot) {
          try {
            targets_[slot] = paths.target_file(files_[first_ + slot].path.get());
          } catch (...) {
            failures_[slot] = std::current_exception();
          }
        }
      }
    });
  }

  const InstallPaths& paths_;
  const std::vector<ManifestFile>& files_;
  unsigned threads_;
  std::vector<InstallPaths> others_;
  std::size_t first_ = 0;
  std::vector<InstallPaths::TargetFile> targets_;
  std::vector<std::exception_ptr> failures_;
};

}  // namespace

UpdatePlan plan_files(const Manifest& manifest, const InstallPaths& paths, FileCheck check, unsigned hashing_threads,
                      Platform platform, std::optional<VerifiedFiles> recorded) {
  enum class Finding { missing, size_mismatch, changed, to_hash, vouched };
  struct Entry {
    std::int64_t size;
    std::int64_t replaced;
    Finding finding;
    std::size_t digest;  // for to_hash: which of the window's digests
  };
  // The plan's record starts empty and takes over what the loaded one knows of each file it
  // meets; what is left in the loaded one at the end is of files the manifest no longer lists.
  if (check == FileCheck::full) {
    recorded.emplace(paths.folder());
  } else if (!recorded) {
    recorded = VerifiedFiles::load(paths.folder(), manifest.files.size());
  }
  VerifiedFiles verified(paths.folder());
  UpdatePlan plan;
  bool read_and_recorded = false;
  std::exception_ptr failure;
  std::optional<PartNames> part_names;
  try {
    part_names.emplace(manifest.files, platform);
  } catch (...) {
    failure = std::current_exception();
  }
  TargetsAhead targets(paths, manifest.files, hashing_threads);
  std::int64_t total = 0;
  // The entries go a window at a time, so that what is held of them while their files are read
  // does not grow with the manifest.
  for (std::size_t next = 0; !failure && next < manifest.files.size();) {
    const std::size_t first = next;
    // First each entry of the window in manifest order: its size, its location and what lies
    // there. This ends at the first failure, as one pass over the entries would.
    std::vector<Entry> entries;
    std::vector<std::filesystem::path> to_hash;
    std::vector<std::int64_t> to_hash_sizes;
    std::vector<std::optional<FileStamp>> to_hash_stamps;
    std::int64_t to_hash_bytes = 0;
    try {
      for (; next < manifest.files.size() && entries.size() < PLAN_WINDOW_ENTRIES &&
             to_hash.size() < PLAN_WINDOW_FILES_TO_READ && to_hash_bytes < PLAN_WINDOW_BYTES_TO_READ;
           ++next) {
        const ManifestFile& file = manifest.files[next];
        const std::int64_t size = file.size.get();
        add_to_total(total, size);
        const InstallPaths::TargetFile& target = targets.at(next);
        const std::filesystem::path& location = target.location;
        part_names->check(file.path.get());
        std::error_code error;
        // The stamp answers for a regular file; only what has none (nothing, a folder, a drive
        // without change times) is asked again.
        const std::optional<FileStamp>& stamp = target.stamp;
        const std::filesystem::file_status status =
            stamp ? std::filesystem::file_status(std::filesystem::file_type::regular)
                  : std::filesystem::status(location, error);
        Finding finding = Finding::to_hash;
        std::int64_t replaced = 0;
        if (!std::filesystem::exists(status)) {
          finding = Finding::missing;
        } else {
          // A folder standing where a file belongs never has the file's size.
          const bool regular = std::filesystem::is_regular_file(status);
          const auto on_disk = stamp     ? static_cast<std::uintmax_t>(stamp->size)
                               : regular ? std::filesystem::file_size(location, error)
                                         : std::uintmax_t{0};
          if (error) {
            throw SystemError(os_error_text(error, location));
          }
          replaced = static_cast<std::int64_t>(on_disk);
          if (!regular || static_cast<std::int64_t>(on_disk) != size) {
            finding = Finding::size_mismatch;
          } else if (!file.sha256.has_text()) {
            finding = Finding::changed;
          } else if (const std::optional<std::array<unsigned char, 32>> known =
                         stamp ? verified.take_over(*recorded, location, *stamp) : std::nullopt) {
            // Untouched since it was verified: the recorded digest answers, also for a file that
            // a new build changes.
            finding = file.sha256.matches(*known) ? Finding::vouched : Finding::changed;
          }
        }
        entries.push_back({size, replaced, finding, to_hash.size()});
        if (finding == Finding::to_hash) {
          to_hash.push_back(location);
          to_hash_sizes.push_back(size);
          to_hash_stamps.push_back(stamp);
          to_hash_bytes += size;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }

    // Then the digests of the files whose size matches, on every core. A file that vanishes or
    // turns unreadable meanwhile fails with the system's text.
    const std::vector<FileDigest> digests = sha256_files(to_hash, to_hash_sizes, hashing_threads);

    // Last the window's part of the plan, in manifest order, as if each file had been hashed when
    // its entry was met: a file that could not be read fails the planning before any later
    // entry's failure.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      const ManifestFile& file = manifest.files[first + i];
      Finding finding = entry.finding;
      if (finding == Finding::to_hash) {
        const FileDigest& digest = digests[entry.digest];
        if (digest.failure) {
          std::rethrow_exception(digest.failure);
        }
        if (!file.sha256.matches(digest.sha256)) {
          finding = Finding::changed;
        } else if (const std::optional<FileStamp>& before = to_hash_stamps[entry.digest]; before) {
          // A file written while it was read has another stamp afterwards: what was read then
          // vouches for nothing.
          const std::filesystem::path& location = to_hash[entry.digest];
          // The record vouches only for bytes on the disk: read back from the system's cache, what
          // another program wrote may not be there yet, and a power cut would leave the name with
          // other bytes and the same stamp. Flushing what is there already costs nothing.
          if (file_stamp(location) == before && !flush_file(location)) {
            verified.remember(location, *before, digest.sha256);
            read_and_recorded = true;
          }
        }
      }
      ++plan.files_checked;
      plan.bytes_total += entry.size;
      switch (finding) {
        case Finding::missing:
          ++plan.missing_files;
          break;
        case Finding::size_mismatch:
          ++plan.size_mismatch_files;
          break;
        case Finding::changed:
          ++plan.changed_files;
          break;
        case Finding::to_hash:
        case Finding::vouched:
          ++plan.files_skipped;
          plan.bytes_skipped += entry.size;
          continue;
      }
      plan.files.push_back(&file);
      plan.replaced_bytes.push_back(entry.replaced);
      plan.bytes_to_download += entry.size;
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  // The check every quarter hour mostly finds what the record says; it then writes nothing. The
  // full check replaces the record with what it read, and a file read again because it was as new
  // as the record is saved anew, so that it is not read again.
  plan.record_changed = check == FileCheck::full || read_and_recorded || recorded->size() > 0;
  plan.verified = std::move(verified);
  return plan;
}

// Every file of the release is now in place and verified, and named in the record of verified
// files as saved: while neither the release nor the record nor a file changes, that stays so.
void remember_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                      const FetchedRelease& release, const UpdateCounts& plan) {
  if (release.manifest) {
    return;
  }
  std::string record_sha256;
  try {
    record_sha256 = sha256_file(VerifiedFiles(paths.folder()).record_path(), Links::refuse);
  } catch (const SystemError&) {
    return;
  }
  save_up_to_date(manifests_folder, {release.platform_sha256, std::move(record_sha256), release.release_version,
                                     plan.files_checked, plan.bytes_total});
}

// A file's stamp holds its change time, which any write, rename or change of its permissions
// (the executable bit) moves: untouched files are as the update that verified them left them.
std::optional<UpdateCounts> still_current(const std::filesystem::path& manifests_folder, const InstallPaths& paths,
                                          const FetchedRelease& release) {
  if (release.manifest) {
    return std::nullopt;
  }
  const std::optional<UpToDate> before = load_up_to_date(manifests_folder);
  if (!before || before->files < 0 || before->release_version != release.release_version ||
      before->manifest_sha256 != release.platform_sha256) {
    return std::nullopt;
  }
  const VerifiedFiles record =
      VerifiedFiles::load(paths.folder(), static_cast<std::size_t>(before->files), before->record_sha256);
  if (record.size() != static_cast<std::size_t>(before->files) || !record.all_untouched()) {
    return std::nullopt;
  }
  UpdateCounts counts;
  counts.files_checked = counts.files_skipped = before->files;
  counts.bytes_total = counts.bytes_skipped = before->bytes;
  return counts;
}

}  // namespace carrowind
