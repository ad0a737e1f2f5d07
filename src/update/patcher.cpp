#include "update/patcher.hpp"

#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "base/url.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "net/download.hpp"
#include "os/file_lock.hpp"
#include "os/file_stamp.hpp"
#include "signing/accepted_releases.hpp"
#include "update/blocks/block_download.hpp"
#include "update/install_paths.hpp"
#include "update/manifest_cache.hpp"
#include "update/release_trust.hpp"
#include "update/reports_in_order.hpp"
#include "update/root_manifest.hpp"
#include "update/up_to_date.hpp"
#include "update/verified_files.hpp"

namespace carrowind {
namespace {

// A game's manifests list every file of the build: tens of thousands of files take a few MiB.
// More than this is a host that does not stop, and would fill the launcher's memory.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{64} << 20;

ManifestText parse_document(const std::string& body, const std::string& url) {
  try {
    return read_manifest_text(body);
  } catch (const JsonReadError& error) {
    switch (error.reason) {
      case JsonReadError::Reason::too_deep:
        throw DataError("Manifest at " + url_for_messages(url) + " is nested too deeply");
      case JsonReadError::Reason::number_too_large:
        throw DataError("Manifest at " + url_for_messages(url) + " holds a number too large to read");
      case JsonReadError::Reason::syntax:
        break;
    }
    throw DataError("Invalid JSON at byte " + std::to_string(error.byte) + " of " + url_for_messages(url));
  }
}

// Sizes are not negative, so a total that fits holds every partial sum of the plan as well.
void add_to_total(std::int64_t& total, std::int64_t size) {
  if (size > std::numeric_limits<std::int64_t>::max() - total) {
    throw DataError("Manifest sizes add up to more than " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
                    " bytes");
  }
  total += size;
}

// The record only spares reading: when it cannot be written the update has still succeeded, and
// the next check reads the files.
void save_quietly(const VerifiedFiles& verified) {
  try {
    verified.save();
  } catch (const SystemError&) {
  }
}

// Ends the use of the kept manifests with the update, however it ends.
struct CacheForThisUpdate {
  std::optional<ManifestCache>& cache;
  ~CacheForThisUpdate() { cache.reset(); }
};

// Whether an earlier update left the whole file at `part`, verified, when a later file failed.
bool holds_file(const std::filesystem::path& part, std::int64_t size, const std::string& sha256) {
  std::error_code error;
  if (size <= 0 || !std::filesystem::is_regular_file(std::filesystem::symlink_status(part, error)) ||
      std::filesystem::file_size(part, error) != static_cast<std::uintmax_t>(size) || error) {
    return false;
  }
  try {
    return sha256_file(part) == sha256;
  } catch (const SystemError&) {
    return false;
  }
}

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
  // afresh, and keeps them for the next check.
  manifest_cache_.emplace(manifests_folder());
  ask_if_changed_ = check == FileCheck::trust_record;
  const CacheForThisUpdate scope{manifest_cache_};
  FetchedRelease release = fetch_release(manifest_url, platform);
  if (release.signed_release) {
    remember_release(*release.signed_release);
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
    if (std::optional<UpdateResult> current = still_current(release)) {
      tell_plan(*current, 0);
      return std::move(*current);
    }
  }
  Manifest manifest = read_release(release, platform);
  UpdatePlan plan = plan_update(manifest, check);
  tell_plan(plan, plan.files.size());
  if (not_writable && !plan.files.empty()) {
    throw SystemError("Cannot write to the install folder " + native_path_text(install_dir) + ": " + *not_writable);
  }
  download(manifest, plan.files, progress, status);
  _ensure_executable_bit(manifest);
  remember_current(release, plan);

  UpdateResult result;
  static_cast<UpdateCounts&>(result) = plan;
  result.release_version = manifest.release_version.value_or(manifest.git_hash.value_or(manifest.version));
  result.files_downloaded = static_cast<int>(plan.files.size());
  result.manifest = std::move(manifest);
  return result;
}

std::filesystem::path Patcher::manifests_folder() const { return install_dir / VERIFIED_FILES_FOLDER / "manifests"; }

// Every file of the release is now in place and verified, and named in the record of verified
// files as saved: while neither the release nor the record nor a file changes, that stays so.
void Patcher::remember_current(const FetchedRelease& release, const UpdateCounts& plan) const {
  if (release.manifest) {
    return;
  }
  const std::optional<std::string> record = read_file(VerifiedFiles(paths_.folder()).record_path(), Links::refuse);
  if (!record) {
    return;
  }
  save_up_to_date(manifests_folder(), {release.platform_sha256, sha256_hex(*record), release.release_version,
                                       plan.files_checked, plan.bytes_total});
}

// A file's stamp holds its change time, which any write, rename or change of its permissions
// (the executable bit) moves: untouched files are as the update that verified them left them.
std::optional<UpdateResult> Patcher::still_current(const FetchedRelease& release) const {
  if (release.manifest) {
    return std::nullopt;
  }
  const std::optional<UpToDate> before = load_up_to_date(manifests_folder());
  if (!before || before->files < 0 || before->release_version != release.release_version ||
      before->manifest_sha256 != release.platform_sha256) {
    return std::nullopt;
  }
  const VerifiedFiles record =
      VerifiedFiles::load(paths_.folder(), static_cast<std::size_t>(before->files), before->record_sha256);
  if (record.size() != static_cast<std::size_t>(before->files) || !record.all_untouched()) {
    return std::nullopt;
  }
  UpdateResult result;
  result.files_checked = result.files_skipped = before->files;
  result.bytes_total = result.bytes_skipped = before->bytes;
  result.release_version = before->release_version;
  return result;
}

// Once taken, no older release is: even when this update fails, the host has shown this one.
void Patcher::remember_release(const SignedContent& release) const {
  AcceptedReleases accepted = AcceptedReleases::load(accepted_releases_path(install_dir));
  if (accepted.accept(release)) {
    try {
      accepted.save();
    } catch (const SystemError&) {
    }
  }
}

FetchedDocument Patcher::fetch_document(const std::string& slot, const std::string& url) {
  if (manifest_cache_) {
    return manifest_cache_->fetch(slot, http_, url, limits_.manifest, MAX_MANIFEST_BYTES, ask_if_changed_);
  }
  FetchedDocument fetched{http_.get_document(url, limits_.manifest, MAX_MANIFEST_BYTES).body, {}};
  fetched.sha256 = sha256_hex(fetched.text);
  return fetched;
}

ManifestText Patcher::_fetch_json(const std::string& url) {
  ManifestText read = parse_document(fetch_document("root", url).text, url);
  if (!read.document.is_object()) {
    throw DataError("Manifest at " + url + " is not a JSON object");
  }
  return read;
}

Manifest Patcher::fetch_manifest(const std::string& url) {
  ManifestText read = parse_document(fetch_document("platform", url).text, url);
  return Manifest::from_dict(read.document, std::move(read.entries));
}

Manifest Patcher::fetch_platform_manifest(const std::string& manifest_url, const std::string& platform) {
  FetchedRelease release = fetch_release(manifest_url, platform);
  return read_release(release, platform);
}

Patcher::FetchedRelease Patcher::fetch_release(const std::string& manifest_url, const std::string& platform) {
  ManifestText read = _fetch_json(manifest_url);
  if (!release_trust.public_keys.empty()) {
    return fetch_signed_release(manifest_url, read.document, platform);
  }
  const nlohmann::json& root = read.document;
  FetchedRelease release;
  release.release_version = root_release_version(root);
  if (find_member(root, "files") != nullptr) {
    release.manifest = Manifest::from_dict(root, std::move(read.entries));
    return release;
  }
  release.platform_url = platform_manifest_url(manifest_url, root, platform);
  FetchedDocument platform_manifest = fetch_document("platform", release.platform_url);
  release.platform_text = std::move(platform_manifest.text);
  release.platform_sha256 = std::move(platform_manifest.sha256);
  return release;
}

Manifest Patcher::read_release(FetchedRelease& release, const std::string& platform) {
  Manifest manifest;
  if (release.manifest) {
    manifest = std::move(*release.manifest);
  } else {
    ManifestText read = parse_document(release.platform_text, release.platform_url);
    manifest = Manifest::from_dict(read.document, std::move(read.entries));
  }
  manifest.release_version = release.release_version;
  check_manifest_available(manifest, platform);
  return manifest;
}

// Only the signed text is read: the root's other members are there for launchers without keys.
Patcher::FetchedRelease Patcher::fetch_signed_release(const std::string& manifest_url, const nlohmann::json& root,
                                                      const std::string& platform) {
  SignedContent release = open_signed_release(root, manifest_url, release_trust, std::chrono::system_clock::now());
  FetchedRelease fetched;
  fetched.release_version = root_release_version(release.content);
  AcceptedReleases::load(accepted_releases_path(install_dir)).check(release, "Release " + fetched.release_version);
  if (find_member(release.content, "files") != nullptr) {
    fetched.platform_text = release.text;
    fetched.platform_sha256 = sha256_hex(release.text);
    fetched.platform_url = manifest_url;
  } else {
    const std::string url = platform_manifest_url(manifest_url, release.content, platform);
    const ManifestPin pin = platform_manifest_pin(release.content, platform);
    // The pin names the document: a kept copy that matches it needs no request at all.
    std::optional<std::string> kept = manifest_cache_ ? manifest_cache_->kept("platform", url) : std::nullopt;
    std::string body;
    if (kept && static_cast<std::int64_t>(kept->size()) == pin.size && sha256_hex(*kept) == pin.sha256) {
      body = std::move(*kept);
    } else {
      // The pin bounds the transfer: a host that sends more is cut off at the pinned size.
      http_.get_stream(
          url, limits_.manifest, [](const HttpResponseHead&) {},
          [&](std::string_view piece) {
            if (static_cast<std::int64_t>(body.size() + piece.size()) > pin.size) {
              check_pinned_manifest(body.append(piece), pin, platform, url);
            }
            body.append(piece);
          });
      check_pinned_manifest(body, pin, platform, url);
      if (manifest_cache_) {
        manifest_cache_->keep("platform", url, body, pin.sha256, {});
      }
    }
    // Both ways the text is the pinned one.
    fetched.platform_text = std::move(body);
    fetched.platform_sha256 = pin.sha256;
    fetched.platform_url = url;
  }
  fetched.signed_release = std::move(release);
  return fetched;
}

std::optional<std::string> Patcher::local_sha256(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return std::nullopt;
  }
  return sha256_file(path);
}

UpdatePlan Patcher::plan_update(const Manifest& manifest, FileCheck check) {
  enum class Finding { missing, size_mismatch, changed, to_hash, vouched };
  struct Entry {
    std::int64_t size;
    Finding finding;
    std::size_t digest;  // for to_hash: which of the digests
  };
  const VerifiedFiles recorded = check == FileCheck::trust_record
                                     ? VerifiedFiles::load(paths_.folder(), manifest.files.size())
                                     : VerifiedFiles(paths_.folder());
  VerifiedFiles verified(paths_.folder());
  // First every entry in manifest order: its size, its location and what lies there. This ends
  // at the first failure, as one pass over the entries would.
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> to_hash;
  std::vector<std::int64_t> to_hash_sizes;
  std::vector<std::optional<FileStamp>> to_hash_stamps;
  std::exception_ptr failure;
  try {
    const PartNames part_names(manifest.files, platform_);
    std::int64_t total = 0;
    for (const ManifestFile& file : manifest.files) {
      const std::int64_t size = file.size.get();
      add_to_total(total, size);
      const std::filesystem::path location = paths_.target_path(file.path.get());
      part_names.check(file.path.get());
      std::error_code error;
      // The stamp answers for a regular file in one system call; only what has none (nothing, a
      // folder, a drive without change times) is asked again.
      const std::optional<FileStamp> stamp = file_stamp(location);
      const std::filesystem::file_status status =
          stamp ? std::filesystem::file_status(std::filesystem::file_type::regular)
                : std::filesystem::status(location, error);
      Finding finding = Finding::to_hash;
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
        if (!regular || static_cast<std::int64_t>(on_disk) != size) {
          finding = Finding::size_mismatch;
        } else if (!file.sha256) {
          finding = Finding::changed;
        } else if (const std::optional<std::string> known =
                       stamp ? recorded.digest_of(location, *stamp) : std::nullopt) {
          // Untouched since it was verified: the recorded digest answers, also for a file that
          // a new build changes.
          finding = *known == *file.sha256 ? Finding::vouched : Finding::changed;
          verified.remember(location, *stamp, *known);
        }
      }
      entries.push_back({size, finding, to_hash.size()});
      if (finding == Finding::to_hash) {
        to_hash.push_back(location);
        to_hash_sizes.push_back(size);
        to_hash_stamps.push_back(stamp);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Then the digests of the files whose size matches, on every core. A file that vanishes or
  // turns unreadable meanwhile fails with the system's text.
  const std::vector<FileDigest> digests = sha256_files(to_hash, to_hash_sizes, hashing_threads_);

  // Last the plan, in manifest order, as if each file had been hashed when its entry was met: a
  // file that could not be read fails the planning before any later entry's failure.
  UpdatePlan plan;
  bool read_and_recorded = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const ManifestFile& file = manifest.files[i];
    Finding finding = entry.finding;
    if (finding == Finding::to_hash) {
      const FileDigest& digest = digests[entry.digest];
      if (digest.failure) {
        std::rethrow_exception(digest.failure);
      }
      if (digest.sha256 != *file.sha256) {
        finding = Finding::changed;
      } else if (const std::optional<FileStamp>& before = to_hash_stamps[entry.digest]; before) {
        // A file written while it was read has another stamp afterwards: what was read then
        // vouches for nothing.
        const std::filesystem::path& location = to_hash[entry.digest];
        if (file_stamp(location) == before) {
          verified.remember(location, *before, *file.sha256);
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
    plan.files.push_back(file);
    plan.bytes_to_download += entry.size;
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  // The check every quarter hour mostly finds what the record says; it then writes nothing. The
  // full check replaces the record with what it read, and a file read again because it was as new
  // as the record is saved anew, so that it is not read again.
  if (check == FileCheck::full || read_and_recorded || !verified.same_files_as(recorded)) {
    save_quietly(verified);
  }
  return plan;
}

std::vector<ManifestFile> Patcher::plan(const Manifest& manifest) { return plan_update(manifest).files; }

std::string Patcher::_resolve_url(const Manifest& manifest, const ManifestFile& file) {
  if (const std::optional<std::string>& url = file.url.get()) {
    return *url;
  }
  const std::optional<std::string>& base_url = manifest.base_url.get();
  if (!base_url) {
    throw DataError("File has no URL and manifest.baseUrl not provided");
  }
  return std::string(without_trailing_slashes(*base_url)) + "/" + url_path_of(with_forward_slashes(file.path.get()));
}

std::optional<BlockIndex> Patcher::_block_index(const Manifest& manifest, const ManifestFile& file,
                                                const std::string& file_url, const std::filesystem::path& location,
                                                std::string& why_not) {
  const auto ref = manifest.block_indexes.find(file.path.get());
  if (ref == manifest.block_indexes.end() || !file.sha256 || file.size.get() <= 0) {
    return std::nullopt;
  }
  // Without older bytes every block is fetched: the index would only add a request.
  std::error_code error;
  const auto reusable = [&](const std::filesystem::path& path) {
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0 && !error;
  };
  if (!reusable(location) && !reusable(part_path_of(location))) {
    return std::nullopt;
  }
  if (ref->second.size > MAX_BLOCK_INDEX_BYTES) {
    why_not = "its block index is too large";
    return std::nullopt;
  }
  try {
    const std::string bytes =
        http_.get(resolve_url(file_url, ref->second.url), limits_.manifest, static_cast<std::size_t>(ref->second.size));
    if (sha256_hex(bytes) != ref->second.sha256) {
      why_not = "its block index does not match its digest";
      return std::nullopt;
    }
    return parse_block_index(bytes, file.size.get());
  } catch (const DataError&) {
    why_not = "its block index is not one of this file";
  } catch (const HttpStatusError& failure) {
    why_not = "its block index could not be fetched (HTTP " + std::to_string(failure.status) + ")";
  } catch (const HttpTransportError&) {
    why_not = "its block index could not be fetched";
  }
  return std::nullopt;
}

void Patcher::check_disk_space(const Manifest& manifest, const std::vector<ManifestFile>& files) const {
  // Each file arrives beside the one it replaces, which goes only once the new one is in place:
  // the disk holds the most while a file arrives, every earlier one already replaced.
  std::int64_t grown = 0;
  std::int64_t needed = 0;
  for (const ManifestFile& file : files) {
    std::int64_t size = 0;
    std::filesystem::path location;
    try {
      size = file.size.get();
      location = paths_.target_path(file.path.get());
    } catch (const DataError&) {
      continue;  // fails when its turn comes, after the files before it
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(location, error);
    const auto replaced = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(location, error) : 0;
    needed = std::max(needed, grown + size);
    grown += size - (error ? 0 : static_cast<std::int64_t>(replaced));
  }
  needed += static_cast<std::int64_t>(verified_files_record_limit(manifest.files.size()));
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(paths_.folder(), error);
  // A volume that does not tell is written as before: the writes say when it is full.
  if (!error && space.available < static_cast<std::uintmax_t>(needed)) {
    throw SystemError("Not enough disk space in " + native_path_text(install_dir) + ": " + format_bytes(needed) +
                      " needed, " + format_bytes(static_cast<std::int64_t>(space.available)) + " free");
  }
}

void Patcher::download(const Manifest& manifest, const std::vector<ManifestFile>& files,
                       const ProgressCallback& progress, const StatusCallback& status) {
  if (files.empty()) {
    return;
  }
  // Every file that arrives is recorded as verified, also when a later one fails.
  VerifiedFiles verified = VerifiedFiles::load(paths_.folder(), manifest.files.size());
  struct SaveWhenDone {
    const VerifiedFiles& verified;
    ~SaveWhenDone() { save_quietly(verified); }
  } save_when_done{verified};
  const PartNames part_names(manifest.files, platform_);
  check_disk_space(manifest, files);

  // Several files travel at once, and go into place in manifest order: one that arrives before
  // those listed above it waits as its verified part file. The first failure starts no further
  // file; the files in flight end, those above it go into place, and verified part files below
  // it are kept for the next update, which takes them without asking the host again.
  ReportsInOrder reports(files.size(), progress, status);
  std::mutex searches;
  std::mutex mutex;
  std::size_t next_to_start = 0;
  std::size_t next_to_place = 0;
  std::vector<char> arrived(files.size(), 0);
  std::optional<std::size_t> failed;
  std::exception_ptr failure;
  const auto fail = [&](std::size_t file, std::exception_ptr error) {
    if (!failed || file < *failed) {
      failed = file;
      failure = std::move(error);
    }
    reports.ended(file);
  };
  const auto transfer = [&] {
    for (;;) {
      std::size_t file = 0;
      {
        const std::lock_guard lock(mutex);
        if (failed || next_to_start == files.size()) {
          return;
        }
        file = next_to_start++;
      }
      std::exception_ptr error;
      try {
        fetch_to_part(
            manifest, files[file], part_names,
            [&](std::int64_t done, std::int64_t expected) {
              reports.progress(file, files[file].path.get(), done, expected);
            },
            [&](const std::string& line) { reports.status(file, line); }, searches);
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      if (error) {
        fail(file, error);
        continue;
      }
      arrived[file] = 1;
      for (; next_to_place < files.size() && arrived[next_to_place] && !(failed && *failed <= next_to_place);
           ++next_to_place) {
        try {
          put_in_place(files[next_to_place], verified);
        } catch (...) {
          fail(next_to_place, std::current_exception());
          break;
        }
        reports.ended(next_to_place);
      }
    }
  };
  run_on_threads(static_cast<unsigned>(std::min<std::size_t>(limits_.files_at_once, files.size())), transfer);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void Patcher::fetch_to_part(const Manifest& manifest, const ManifestFile& file, const PartNames& part_names,
                            const std::function<void(std::int64_t done, std::int64_t expected)>& report,
                            const StatusCallback& status, std::mutex& searches) {
  const std::string url = _resolve_url(manifest, file);
  const std::string& written_path = file.path.get();
  const std::filesystem::path location = paths_.target_path(written_path);
  part_names.check(written_path);
  const std::filesystem::path part = part_path_of(location);
  create_folders(location.parent_path());

  const std::int64_t manifest_size = file.size.get();
  if (file.sha256 && holds_file(part, manifest_size, *file.sha256)) {
    report(manifest_size, manifest_size);
    return;
  }
  const std::int64_t most_bytes = download_limit(manifest_size, file.sha256.value_or(""), limits_.unsized_file_bytes);
  bool fetched = false;
  bool tried_blocks = false;
  std::string why_not;
  if (const std::optional<BlockIndex> index = _block_index(manifest, file, url, location, why_not)) {
    tried_blocks = true;
    try {
      const BlockTransfer blocks =
          download_blocks(http_, url, limits_.file, *index, location, part, report, hashing_threads_, searches);
      fetched = blocks.sha256 == *file.sha256;
      why_not = fetched ? "" : "the file put together from blocks has another digest";
      if (fetched) {
        status("Fetched " + written_path + " in blocks: " + format_bytes(blocks.fetched) + " fetched, " +
               format_bytes(blocks.reused) + " reused.");
      }
    } catch (const BlocksUnusable& error) {
      why_not = error.what();
    }
  }
  if (!why_not.empty()) {
    status("Fetching " + written_path + " whole: " + why_not + ".");
  }
  if (fetched) {
    return;
  }
  // A transfer that broke off left its bytes in the part file; the host is asked for the
  // rest, unless the blocks were just tried, which leaves nothing to trust there.
  DownloadedFile downloaded =
      download_to_file(http_, url, limits_.file, part, written_path, manifest_size, most_bytes, report,
                       tried_blocks ? EarlierBytes::replace : EarlierBytes::continue_from);
  if (downloaded.continued && (!file.sha256 || downloaded.sha256 != *file.sha256)) {
    // What was kept may be of another version of the file, or damaged: the whole file once
    // more before the digest is called wrong.
    downloaded = download_to_file(http_, url, limits_.file, part, written_path, manifest_size, most_bytes, report);
  }
  if (!file.sha256 || downloaded.sha256 != *file.sha256) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw DataError("Hash mismatch for " + written_path);
  }
}

void Patcher::put_in_place(const ManifestFile& file, VerifiedFiles& verified) const {
  const std::filesystem::path location = paths_.target_path(file.path.get());
  const std::filesystem::path part = part_path_of(location);
  // Only the regular file written and verified here goes into place, not a link another
  // account put in its stead meanwhile.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(part, error))) {
    throw SystemError(os_error_text(error ? error : std::make_error_code(std::errc::invalid_argument), part));
  }
  error = rename_file(part, location);
  if (error) {
    throw SystemError(os_error_text(error, location));
  }
  // The rename itself moves the change time, so the stamp is taken after it.
  if (const std::optional<FileStamp> stamp = file_stamp(location)) {
    verified.remember(location, *stamp, *file.sha256);
  }
}

void Patcher::_ensure_executable_bit(const Manifest& manifest) const {
  if (!manifest.executable) {
    return;
  }
  const std::filesystem::path location = paths_.target_path(manifest.executable->get());
  std::error_code error;
  if (!std::filesystem::exists(location, error)) {
    return;
  }
  using std::filesystem::perms;
  constexpr perms executable = perms::owner_exec | perms::group_exec | perms::others_exec;
  // Asking again for bits the file has would fail in a folder of another account's for nothing.
  const perms current = std::filesystem::status(location, error).permissions();
  if (!error && (current & executable) == executable) {
    return;
  }
  std::filesystem::permissions(location, executable, std::filesystem::perm_options::add, error);
  if (error) {
    throw SystemError(os_error_text(error, location));
  }
}

std::string format_bytes(std::int64_t value) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  double amount = value > 0 ? static_cast<double>(value) : 0.0;
  for (std::size_t unit = 0;; ++unit) {
    if (amount < 1024.0 || unit == 4) {
      char text[64];
      if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", amount);
      } else {
        std::snprintf(text, sizeof text, "%.1f %s", amount, UNITS[unit]);
      }
      return text;
    }
    amount /= 1024.0;
  }
}

}  // namespace carrowind
