#include "update/update_plan.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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
#include "update/manifest_text.hpp"
#include "update/root_manifest.hpp"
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

// The files read at once, and their bytes: enough files to keep every core reading, few enough
// that what is held of their entries meanwhile stays small.
constexpr std::size_t FILES_READ_AT_ONCE = 4096;
constexpr std::int64_t BYTES_READ_AT_ONCE = std::int64_t{1} << 30;

// The entries whose targets are looked up at once, handed to the threads in runs of neighbours.
constexpr std::size_t TARGETS_AHEAD = 4096;
constexpr std::size_t TARGETS_A_RUN = 256;

enum class Finding { missing, size_mismatch, changed, to_hash, vouched };

// Hands a manifest's entries, as they are read, to a plan a stretch at a time. The manifest is
// read on a thread of its own and the plan made on the caller's, as reading a stretch takes about
// as long as planning it: what waits between them is two stretches at most. Where no thread can be
// had, each stretch is planned as soon as it is read. A second list of files (of two members of one
// name, the last counts) starts a plan of its own.
class PlanningEntries : public ManifestEntrySink {
 public:
  using MakePlanner = std::function<std::unique_ptr<Planner>()>;
  // Thrown to the reader once the plan has failed, which ends the reading.
  struct Stopped {};

  explicit PlanningEntries(MakePlanner make) : make_(std::move(make)) {}

  // The reader's side.
  void begin_files() override {
    hand_over();
    hand({Handed::restart, {}});
  }
  void add(ManifestFile&& file) override {
    stretch_.push_back(std::move(file));
    if (stretch_.size() >= TARGETS_AHEAD) {
      hand_over();
    }
  }
  // Every entry was read, or the reading failed; never throws.
  void end() {
    try {
      hand_over();
    } catch (const Stopped&) {
    }
    const std::lock_guard lock(mutex_);
    handed_.push_back({Handed::last, {}});
    changed_.notify_all();
  }

  // The planner's side, while the manifest is read on another thread: plans what is handed over
  // until the reader ends, and gives the plan of the last list. When planning throws, the reader
  // is stopped first.
  Planner& plan_as_read() {
    try {
      for (;;) {
        Handed handed;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return !handed_.empty(); });
          handed = std::move(handed_.front());
          handed_.pop_front();
          changed_.notify_all();
        }
        if (handed.kind == Handed::last) {
          return planner();
        }
        take(handed);
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
      throw;
    }
  }
  // Where the manifest was read on the caller's thread, each stretch planned as it came.
  Planner& planned_inline() { return planner(); }
  void plan_inline() { inline_ = true; }

  std::size_t lists() const { return lists_; }

 private:
  struct Handed {
    enum Kind { restart, entries, last } kind = last;
    std::vector<ManifestFile> stretch;
  };

  void hand_over() {
    if (!stretch_.empty()) {
      hand({Handed::entries, std::exchange(stretch_, {})});
    }
  }
  void hand(Handed handed) {
    if (inline_) {
      take(handed);
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || handed_.size() < 2; });
    if (stopped_) {
      throw Stopped();
    }
    handed_.push_back(std::move(handed));
    changed_.notify_all();
  }
  void take(Handed& handed) {
    if (handed.kind == Handed::restart) {
      planner_ = make_();
      ++lists_;
    } else {
      planner().plan(handed.stretch);
    }
  }
  Planner& planner() {
    if (!planner_) {
      planner_ = make_();
    }
    return *planner_;
  }

  MakePlanner make_;
  std::unique_ptr<Planner> planner_;
  std::size_t lists_ = 0;
  bool inline_ = false;
  // The reader's stretch being filled, and what waits for the planner.
  std::vector<ManifestFile> stretch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Handed> handed_;
  bool stopped_ = false;
};

// The entries of the last of `lists` lists of files, each handed to `each`.
class LastListEntries : public ManifestEntrySink {
 public:
  LastListEntries(std::size_t lists, const std::function<void(const ManifestFile&)>& each)
      : lists_(lists), each_(each) {}
  void begin_files() override { ++met_; }
  void add(ManifestFile&& file) override {
    if (met_ == lists_) {
      each_(file);
    }
  }

 private:
  std::size_t lists_;
  std::size_t met_ = 0;
  const std::function<void(const ManifestFile&)>& each_;
};

}  // namespace

// An entry met, waiting for the files before it and its own to be read.
struct Planner::Pending {
  const ManifestFile* file;
  // In the manifest, and in the stretch it came in.
  std::size_t index;
  std::size_t in_stretch;
  std::int64_t size;
  std::int64_t replaced;
  Finding finding;
  std::optional<FileStamp> stamp;
  // The file's name in the record, where it has a stamp.
  std::string key;
  // For a file to read: where it lies; for one the record vouches for: the digest it vouched.
  std::filesystem::path location;
  std::array<unsigned char, 32> vouched{};
};

Planner::Planner(const InstallPaths& paths, FileCheck check, unsigned hashing_threads, Platform platform,
                 std::size_t most_files_listed)
    : paths_(paths),
      check_(check),
      threads_(std::max(1U, hashing_threads)),
      other_paths_(threads_ - 1, paths),
      draft_(std::make_unique<RecordDraft>(paths.folder())),
      work_(std::make_unique<WorkList>(paths.folder())),
      part_names_(platform) {
  // The full check reads every file, and the record it writes replaces what the saved one says.
  if (check == FileCheck::trust_record) {
    recorded_.emplace(paths.folder(), most_files_listed);
  }
}

Planner::~Planner() = default;

void Planner::plan(std::vector<ManifestFile>& entries) {
  for (std::size_t first = 0; first < entries.size(); first += TARGETS_AHEAD) {
    std::vector<ManifestFile>* held = &entries;
    plan_stretch(entries.data() + first, std::min(TARGETS_AHEAD, entries.size() - first), held);
  }
}

void Planner::plan(const std::vector<ManifestFile>& files) {
  for (std::size_t first = 0; first < files.size(); first += TARGETS_AHEAD) {
    plan_stretch(files.data() + first, std::min(TARGETS_AHEAD, files.size() - first), nullptr);
  }
}

void Planner::fail(std::size_t index, std::exception_ptr failure) {
  if (!failed_at_ || index < *failed_at_) {
    failed_at_ = index;
    failure_ = std::move(failure);
  }
}

// Where each entry of the stretch lands and what lies there is looked up first, on several
// threads: the look is a system call per entry, most of what an update of a game of many files
// waits for before its first request. The stretch is cut into runs of neighbouring entries, so
// that a folder is mostly met by one thread, and a thread takes the next run when done with one:
// looks take unequal times (a folder met for the first time costs one more), and with one run a
// thread, the first to end waited for the other a quarter of the time on average. A failure found
// so is raised at its entry's turn.
void Planner::plan_stretch(const ManifestFile* entries, std::size_t count, std::vector<ManifestFile>* held) {
  const std::size_t first = held != nullptr ? static_cast<std::size_t>(entries - held->data()) : 0;
  if (failed_at_) {
    met_ += count;
    return;
  }
  std::vector<InstallPaths::TargetFile> targets(count);
  std::vector<std::exception_ptr> failures(count);
  const std::size_t runs = (count + TARGETS_A_RUN - 1) / TARGETS_A_RUN;
  std::atomic<std::size_t> next_thread = 0;
  std::atomic<std::size_t> next_run = 0;
  run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads_, runs)), [&] {
    const std::size_t thread = next_thread++;
    const InstallPaths& paths = thread == 0 ? paths_ : other_paths_[thread - 1];
    for (std::size_t run = next_run++; run < runs; run = next_run++) {
      for (std::size_t slot = run * TARGETS_A_RUN; slot < std::min(count, (run + 1) * TARGETS_A_RUN); ++slot) {
        try {
          targets[slot] = paths.target_file(entries[slot].path.get());
        } catch (...) {
          failures[slot] = std::current_exception();
        }
      }
    }
  });

  // Then each entry in manifest order: its size, its location and what lies there. This ends at
  // the first failure, as one pass over the entries would.
  std::size_t to_read = 0;
  std::int64_t bytes_to_read = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ManifestFile& file = entries[i];
    const std::size_t index = met_ + i;
    try {
      const std::int64_t size = file.size.get();
      add_to_total(total_, size);
      if (failures[i]) {
        std::rethrow_exception(failures[i]);
      }
      InstallPaths::TargetFile& target = targets[i];
      part_names_.note(file.path.get(), index);
      std::error_code error;
      // The stamp answers for a regular file; only what has none (nothing, a folder, a drive
      // without change times) is asked again.
      const std::optional<FileStamp>& stamp = target.stamp;
      const std::filesystem::file_status status =
          stamp ? std::filesystem::file_status(std::filesystem::file_type::regular)
                : std::filesystem::status(target.location, error);
      Pending entry{&file, index, first + i, size, 0, Finding::to_hash, stamp, {}, {}, {}};
      if (!std::filesystem::exists(status)) {
        entry.finding = Finding::missing;
      } else {
        // A folder standing where a file belongs never has the file's size.
        const bool regular = std::filesystem::is_regular_file(status);
        const auto on_disk = stamp     ? static_cast<std::uintmax_t>(stamp->size)
                             : regular ? std::filesystem::file_size(target.location, error)
                                       : std::uintmax_t{0};
        if (error) {
          throw SystemError(os_error_text(error, target.location));
        }
        entry.replaced = static_cast<std::int64_t>(on_disk);
        if (!regular || static_cast<std::int64_t>(on_disk) != size) {
          entry.finding = Finding::size_mismatch;
        } else if (!file.sha256.has_text()) {
          entry.finding = Finding::changed;
        } else {
          if (stamp) {
            entry.key = record_key(paths_.folder(), target.location);
          }
          if (const std::optional<std::array<unsigned char, 32>> known =
                  stamp && recorded_ ? recorded_->take(entry.key, *stamp) : std::nullopt) {
            // Untouched since it was verified: the recorded digest answers, also for a file that
            // a new build changes.
            entry.finding = file.sha256.matches(*known) ? Finding::vouched : Finding::changed;
            entry.vouched = *known;
          }
        }
      }
      if (entry.finding == Finding::to_hash) {
        entry.location = std::move(target.location);
        ++to_read;
        bytes_to_read += size;
      }
      pending_.push_back(std::move(entry));
      if (to_read >= FILES_READ_AT_ONCE || bytes_to_read >= BYTES_READ_AT_ONCE) {
        settle(held);
        to_read = 0;
        bytes_to_read = 0;
      }
    } catch (...) {
      // The files before it are read first: one that cannot be read fails the plan before it.
      settle(held);
      fail(index, std::current_exception());
      break;
    }
    if (failed_at_) {
      break;
    }
  }
  settle(held);
  met_ += count;
}

void Planner::settle(std::vector<ManifestFile>* held) {
  // The digests of the files whose size matches, on every core. A file that vanishes or turns
  // unreadable meanwhile fails with the system's text.
  std::vector<std::filesystem::path> to_hash;
  std::vector<std::int64_t> to_hash_sizes;
  for (const Pending& entry : pending_) {
    if (entry.finding == Finding::to_hash) {
      to_hash.push_back(entry.location);
      to_hash_sizes.push_back(entry.size);
    }
  }
  const std::vector<FileDigest> digests = sha256_files(to_hash, to_hash_sizes, threads_);

  // Then the plan of each, in manifest order, as if each file had been read when its entry was
  // met: a file that could not be read fails the planning before any later entry's failure.
  std::size_t read = 0;
  for (Pending& entry : pending_) {
    Finding finding = entry.finding;
    if (finding == Finding::to_hash) {
      const FileDigest& digest = digests[read++];
      if (digest.failure) {
        fail(entry.index, digest.failure);
        break;
      }
      if (!entry.file->sha256.matches(digest.sha256)) {
        finding = Finding::changed;
      } else if (entry.stamp) {
        // A file written while it was read has another stamp afterwards: what was read then
        // vouches for nothing. The record vouches only for bytes on the disk: read back from the
        // system's cache, what another program wrote may not be there yet, and a power cut would
        // leave the name with other bytes and the same stamp. Flushing what is there already
        // costs nothing.
        if (file_stamp(entry.location) == entry.stamp && !flush_file(entry.location)) {
          draft_->add(entry.key, *entry.stamp, *digest_of_hex(digest.sha256));
          read_and_recorded_ = true;
        }
      }
    } else if (finding == Finding::vouched) {
      draft_->add(entry.key, *entry.stamp, entry.vouched);
    }
    ++plan_.files_checked;
    plan_.bytes_total += entry.size;
    switch (finding) {
      case Finding::missing:
        ++plan_.missing_files;
        break;
      case Finding::size_mismatch:
        ++plan_.size_mismatch_files;
        break;
      case Finding::changed:
        ++plan_.changed_files;
        break;
      case Finding::to_hash:
      case Finding::vouched:
        ++plan_.files_skipped;
        plan_.bytes_skipped += entry.size;
        continue;
    }
    ++plan_.files_to_fetch;
    plan_.disk_need.add(entry.size, entry.replaced);
    plan_.bytes_to_download += entry.size;
    if (held != nullptr && work_->add(*entry.file, entry.replaced, draft_->size())) {
      continue;
    }
    plan_.files.push_back(held != nullptr ? &plan_.held_files.emplace_back(std::move((*held)[entry.in_stretch]))
                                          : entry.file);
    plan_.replaced_bytes.push_back(entry.replaced);
    plan_.recorded_before.push_back(draft_->size());
  }
  pending_.clear();
}

UpdatePlan Planner::finish(const EntriesAgain& again) {
  if (part_names_.any_noted()) {
    again([this](const ManifestFile& file) {
      try {
        part_names_.look_at(file.path.get());
      } catch (const DataError&) {
      }
    });
    if (const auto clash = part_names_.first_clash()) {
      fail(clash->first, std::make_exception_ptr(DataError("Unsafe manifest path: " + clash->second)));
    }
  }
  if (failure_) {
    std::rethrow_exception(failure_);
  }
  // The check every quarter hour mostly finds what the record says; it then writes nothing. The
  // full check replaces the record with what it read, and a file read again because it was as new
  // as the record is saved anew, so that it is not read again.
  plan_.record_changed = check_ == FileCheck::full || read_and_recorded_ || !recorded_->all_taken();
  plan_.record = std::move(draft_);
  if (work_->size() > 0) {
    plan_.work = std::move(work_);
  }
  return std::move(plan_);
}

UpdatePlan plan_files(const Manifest& manifest, const InstallPaths& paths, FileCheck check, unsigned hashing_threads,
                      Platform platform) {
  Planner planner(paths, check, hashing_threads, platform, manifest.files.size());
  planner.plan(manifest.files);
  return planner.finish([&](const std::function<void(const ManifestFile&)>& each) {
    for (const ManifestFile& file : manifest.files) {
      each(file);
    }
  });
}

PlannedRelease plan_release(FetchedRelease& release, const std::string& platform, const InstallPaths& paths,
                            FileCheck check, unsigned hashing_threads, Platform platform_rules) {
  if (release.manifest) {
    PlannedRelease planned{ReleaseFetch::read_release(release, platform), {}};
    planned.plan = plan_files(planned.manifest, paths, check, hashing_threads, platform_rules);
    return planned;
  }
  // An entry takes at least three bytes of the text ("{}" and a comma).
  const std::size_t most_files = release.platform.size / 3 + 1;
  PlanningEntries entries(
      [&] { return std::make_unique<Planner>(paths, check, hashing_threads, platform_rules, most_files); });
  std::optional<ManifestText> read;
  std::exception_ptr reading_failed;
  const auto read_all = [&] {
    try {
      read = ReleaseFetch::read_platform(release, entries);
    } catch (const PlanningEntries::Stopped&) {
    } catch (...) {
      reading_failed = std::current_exception();
    }
    entries.end();
  };
  std::thread reader;
  try {
    reader = start_thread(read_all);
  } catch (const std::system_error&) {
  }
  Planner* planned_by = nullptr;
  if (reader.joinable()) {
    try {
      planned_by = &entries.plan_as_read();
    } catch (...) {
      reader.join();
      throw;
    }
    reader.join();
  } else {
    entries.plan_inline();
    read_all();
    planned_by = &entries.planned_inline();
  }
  // A document that is not JSON fails first, as when it is read whole.
  if (reading_failed) {
    std::rethrow_exception(reading_failed);
  }
  Planner& planner = *planned_by;
  PlannedRelease planned{Manifest::from_dict(read->document, std::move(read->entries)), {}};
  planned.manifest.release_version = release.release_version;
  check_manifest_available(planned.manifest, platform);
  planned.plan = planner.finish([&](const std::function<void(const ManifestFile&)>& each) {
    LastListEntries again(entries.lists(), each);
    ReleaseFetch::read_platform(release, again);
  });
  std::string().swap(release.platform.text);
  return planned;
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
  save_up_to_date(manifests_folder, {release.platform.sha256, std::move(record_sha256), release.release_version,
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
      before->manifest_sha256 != release.platform.sha256) {
    return std::nullopt;
  }
  if (!record_untouched(paths.folder(), before->record_sha256, static_cast<std::size_t>(before->files))) {
    return std::nullopt;
  }
  UpdateCounts counts;
  counts.files_checked = counts.files_skipped = before->files;
  counts.bytes_total = counts.bytes_skipped = before->bytes;
  return counts;
}

}  // namespace carrowind
