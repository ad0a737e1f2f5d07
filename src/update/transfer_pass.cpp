#include "update/transfer_pass.hpp"

#include <algorithm>
#include <set>
#include <exception>
#include <system_error>
#include <utility>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "base/url.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "os/error_text.hpp"
#include "os/file_reader.hpp"
#include "os/file_stamp.hpp"
#include "os/file_system_flush.hpp"
#include "os/files.hpp"
#include "update/blocks/block_download.hpp"
#include "update/blocks/compressibility.hpp"
#include "update/reports_in_order.hpp"

namespace carrowind {
namespace {

// Whether an earlier update left the whole file at `part`, verified, when a later file failed. A
// file with other names is not the update's own, whatever it holds.
bool holds_file(const FileSpot& part, std::int64_t size, const WrittenDigest& sha256) {
  // Most parts are missing: told by one look, without an error raised for each. The file opened
  // below in its held folder is the one that counts.
  std::error_code missing;
  if (size <= 0 || std::filesystem::file_size(part.path(), missing) != static_cast<std::uintmax_t>(size)) {
    return false;
  }
  try {
    const FileReader reader(part);
    return reader.has_one_name() && reader.size() == size && sha256.matches(sha256_file(part));
  } catch (const SystemError&) {
    return false;
  }
}

// Where the file at `location` in the install folder and its part file are written: in their
// folder held open, reached from the install folder without following a link. A folder swapped for
// a link after the plan fails here rather than leading the writes out of the install.
struct FileFolder {
  FileFolder(const HeldFolder& install, const std::filesystem::path& location)
      : folder(install.inner(location.parent_path().lexically_relative(install.path()))),
        name(location.filename()),
        part_name(part_path_of(name)) {}

  HeldFolder folder;
  std::filesystem::path name;
  std::filesystem::path part_name;
};

}  // namespace

std::string file_url(const Manifest& manifest, const ManifestFile& file) {
  if (const std::optional<std::string>& url = file.url.get()) {
    return *url;
  }
  const std::optional<std::string>& base_url = manifest.base_url.get();
  if (!base_url) {
    throw DataError("File has no URL and manifest.baseUrl not provided");
  }
  return std::string(without_trailing_slashes(*base_url)) + "/" + url_path_of(with_forward_slashes(file.path.get()));
}

TransferPass::TransferPass(const std::filesystem::path& install_dir, const InstallPaths& paths, HttpClient& http,
                           const TransferLimits& limits, unsigned hashing_threads, Platform platform)
    : install_dir_(install_dir),
      paths_(paths),
      http_(http),
      limits_(limits),
      hashing_threads_(hashing_threads),
      platform_(platform),
      flush_batch_bytes_(can_flush_file_system() ? FLUSH_BATCH_BYTES : 0) {}

std::optional<TransferPass::Blocks> TransferPass::blocks_of(const Manifest& manifest, const ManifestFile& file,
                                                            const std::string& url,
                                                            const std::filesystem::path& location,
                                                            std::string& why_not) const {
  const std::int64_t size = file.size.get();
  const auto ref = manifest.block_indexes.find(file.path.get());
  const bool named = ref != manifest.block_indexes.end();
  const std::optional<BlockIndexFolder>& folder = manifest.block_index_folder;
  if ((!named && (!folder || size < folder->from)) || !file.sha256.has_text() || size <= 0) {
    return std::nullopt;
  }
  // Without older bytes every block is fetched: the index would only add a request.
  std::error_code error;
  const auto reusable = [&](const std::filesystem::path& path) {
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0 && !error;
  };
  const std::filesystem::path part = part_path_of(location);
  const std::filesystem::path* older = reusable(location) ? &location : reusable(part) ? &part : nullptr;
  if (older == nullptr) {
    return std::nullopt;
  }
  // A file of the index's own size, unless the manifest names another: at most a block of 1 KiB
  // for each KiB of the file.
  const std::int64_t most_index_bytes = named ? ref->second.size : block_index_bytes(size, MIN_BLOCK_SIZE);
  if (most_index_bytes > MAX_BLOCK_INDEX_BYTES) {
    why_not = named ? "its block index is too large" : "";
    return std::nullopt;
  }
  // What the whole file costs: its bytes, or where the host compresses what it sends, about what
  // the older bytes compress to. Blocks that cannot beat that are not asked for, nor is their
  // index: the least they cost is the index and one block.
  std::int64_t whole_cost = size;
  if (host_compresses_) {
    try {
      whole_cost = static_cast<std::int64_t>(compressed_share(FileReader(*older)) * static_cast<double>(size));
    } catch (const SystemError&) {
    }
  }
  const std::int64_t block = automatic_block_size(size);
  const std::int64_t index_cost = ANSWER_OVERHEAD_BYTES + (named ? ref->second.size : block_index_bytes(size, block));
  if (whole_cost <= index_cost + block + ANSWER_OVERHEAD_BYTES) {
    return std::nullopt;
  }
  const std::string index_url = named ? resolve_url(url, ref->second.url)
                                      : std::string(without_trailing_slashes(folder->url)) + "/" +
                                            url_path_of(with_forward_slashes(file.path.get())) + ".blocks";
  try {
    const std::string bytes = http_.get(index_url, limits_.manifest, static_cast<std::size_t>(most_index_bytes));
    // A named index is pinned by its digest; any other is only ever checked by what it makes of
    // the file.
    if (named && sha256_hex(bytes) != ref->second.sha256) {
      why_not = "its block index does not match its digest";
      return std::nullopt;
    }
    return Blocks{parse_block_index(bytes, size), named, whole_cost};
  } catch (const DataError&) {
    why_not = "its block index is not one of this file";
  } catch (const HttpStatusError& failure) {
    why_not = "its block index could not be fetched (HTTP " + std::to_string(failure.status) + ")";
  } catch (const HttpTransportError&) {
    why_not = "its block index could not be fetched";
  }
  // An index the manifest does not name is only looked for: not finding it is no news.
  if (!named) {
    why_not.clear();
  }
  return std::nullopt;
}

DiskNeed TransferPass::disk_need_of(const std::vector<const ManifestFile*>& files,
                                    std::span<const std::int64_t> replaced_bytes) const {
  DiskNeed need;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& file = *files[i];
    std::int64_t size = 0;
    InstallPaths::TargetFile target;
    try {
      size = file.size.get();
      if (replaced_bytes.empty()) {
        target = paths_.target_file(file.path.get());
      }
    } catch (const DataError&) {
      continue;  // fails when its turn comes, after the files before it
    }
    std::int64_t replaced_size = 0;
    if (!replaced_bytes.empty()) {
      replaced_size = replaced_bytes[i];
    } else if (target.stamp) {
      replaced_size = target.stamp->size;
    } else {
      // A file on a drive that keeps no change times has no stamp, but has its size.
      std::error_code error;
      const std::filesystem::file_status status = std::filesystem::symlink_status(target.location, error);
      const auto replaced =
          std::filesystem::is_regular_file(status) ? std::filesystem::file_size(target.location, error) : 0;
      replaced_size = error ? 0 : static_cast<std::int64_t>(replaced);
    }
    need.add(size, replaced_size);
  }
  return need;
}

void TransferPass::check_disk_space(const std::vector<const ManifestFile*>& files, const PlannedFiles& planned) const {
  if (planned.disk_checked) {
    return;
  }
  const DiskNeed need = planned.disk_need != nullptr ? *planned.disk_need : disk_need_of(files, planned.replaced_bytes);
  std::int64_t needed = need.most;
  // Arrived parts wait for their batch's flush beside the files they replace.
  needed += std::min(flush_batch_bytes_, need.replaced);
  needed += static_cast<std::int64_t>(verified_files_record_limit(planned.files_listed));
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(paths_.folder(), error);
  // A volume that does not tell is written as before: the writes say when it is full.
  if (!error && space.available < static_cast<std::uintmax_t>(needed)) {
    throw SystemError("Not enough disk space in " + native_path_text(install_dir_) + ": " + format_bytes(needed) +
                      " needed, " + format_bytes(static_cast<std::int64_t>(space.available)) + " free");
  }
}

void TransferPass::run(const Manifest& manifest, const std::vector<const ManifestFile*>& files,
                       const PlannedFiles& planned, const ProgressCallback& progress, const StatusCallback& status,
                       const PutInPlace& put_in_place_told) {
  if (files.empty()) {
    return;
  }
  host_compresses_ = planned.host_compresses;
  std::optional<PartNames> part_names;
  if (!planned.part_names_checked) {
    part_names.emplace(manifest.files, platform_);
  }
  check_disk_space(files, planned);
  const HeldFolder install(paths_.folder());

  // Several files travel at once, and go into place in manifest order: one that arrives before
  // those listed above it waits as its verified part file. The first failure starts no further
  // file; the files in flight end, those above it go into place, and verified part files below
  // it are kept for the next update, which takes them without asking the host again.
  // A part goes into place only once its bytes are on the disk: flushed by its worker, or where the
  // file system flushes at once, with the parts that arrived with it, a batch at a time.
  ReportsInOrder reports(files.size(), progress, status);
  std::mutex searches;
  std::mutex mutex;
  std::size_t next_to_start = 0;
  std::size_t next_to_place = 0;
  enum class Part : char { awaited, arrived, on_disk };
  std::vector<Part> parts(files.size(), Part::awaited);
  std::vector<std::size_t> unflushed;
  std::int64_t unflushed_bytes = 0;
  bool flushing = false;
  std::set<std::filesystem::path> renamed_into;
  std::optional<std::size_t> failed;
  std::exception_ptr failure;
  const auto fail = [&](std::size_t file, std::exception_ptr error) {
    if (!failed || file < *failed) {
      failed = file;
      failure = std::move(error);
    }
    reports.ended(file);
  };
  // With `lock` held: the parts that arrived so far go to the disk, the lock let go meanwhile.
  const auto flush_arrived = [&](std::unique_lock<std::mutex>& lock) {
    const std::vector<std::size_t> batch = std::exchange(unflushed, {});
    unflushed_bytes = 0;
    flushing = true;
    lock.unlock();
    const std::error_code error = flush_file_system(install);
    lock.lock();
    flushing = false;
    if (error) {
      fail(*std::min_element(batch.begin(), batch.end()),
           std::make_exception_ptr(SystemError(os_error_text(error, paths_.folder()))));
      return;
    }
    for (const std::size_t file : batch) {
      parts[file] = Part::on_disk;
    }
  };
  const auto place_on_disk = [&] {
    for (;
         next_to_place < files.size() && parts[next_to_place] == Part::on_disk && !(failed && *failed <= next_to_place);
         ++next_to_place) {
      try {
        const auto [location, stamp] = put_in_place(*files[next_to_place], install, renamed_into);
        if (stamp) {
          put_in_place_told(next_to_place, location, *stamp);
        }
      } catch (...) {
        fail(next_to_place, std::current_exception());
        break;
      }
    }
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
            manifest, *files[file], install, part_names ? &*part_names : nullptr,
            [&](std::int64_t done, std::int64_t expected) {
              reports.progress(file, files[file]->path.get(), done, expected);
            },
            [&](const std::string& line) { reports.status(file, line); }, searches);
      } catch (...) {
        error = std::current_exception();
      }
      std::unique_lock lock(mutex);
      if (error) {
        fail(file, error);
        continue;
      }
      reports.ended(file);
      if (flush_batch_bytes_ == 0) {
        parts[file] = Part::on_disk;
      } else {
        parts[file] = Part::arrived;
        unflushed.push_back(file);
        unflushed_bytes += files[file]->size.get();
        if (!flushing && unflushed_bytes >= flush_batch_bytes_) {
          flush_arrived(lock);
        }
      }
      place_on_disk();
    }
  };
  run_on_threads(static_cast<unsigned>(std::min<std::size_t>(limits_.files_at_once, files.size())), transfer);
  std::unique_lock lock(mutex);
  if (!unflushed.empty()) {
    flush_arrived(lock);
    place_on_disk();
  }
  // The renames reach the disk before the record that names their files is written (when this
  // returns or throws): in one flush of the file system, or once a folder.
  try {
    if (can_flush_file_system() && !renamed_into.empty()) {
      if (const std::error_code unflushed_names = flush_file_system(install)) {
        throw SystemError(os_error_text(unflushed_names, paths_.folder()));
      }
    } else {
      for (const std::filesystem::path& folder : renamed_into) {
        if (const std::error_code unflushed_names = install.inner(folder).flush()) {
          throw SystemError(os_error_text(unflushed_names, paths_.folder() / folder));
        }
      }
    }
  } catch (const SystemError&) {
    if (!failure) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void TransferPass::tell_small_files_in_blocks(const StatusCallback& status) const {
  if (small_files_.files > 0 && status) {
    status("Fetched " + std::to_string(small_files_.files) + " files in blocks: " + format_bytes(small_files_.fetched) +
           " fetched, " + format_bytes(small_files_.reused) + " reused.");
  }
}

void TransferPass::fetch_to_part(const Manifest& manifest, const ManifestFile& file, const HeldFolder& install,
                                 const PartNames* part_names,
                                 const std::function<void(std::int64_t done, std::int64_t expected)>& report,
                                 const StatusCallback& status, std::mutex& searches) {
  const std::string url = file_url(manifest, file);
  const std::string& written_path = file.path.get();
  const std::filesystem::path location = paths_.target_path(written_path);
  if (part_names != nullptr) {
    part_names->check(written_path);
  }
  const FileFolder held(install, location);
  const FileSpot part(held.folder, held.part_name);
  // On the disk before its rename: otherwise a power cut may leave the name with none of the
  // bytes, the old version gone as well. Flushed here, beside the other transfers, not one after
  // the other as files go into place; or with its batch, where the file system flushes at once.
  const auto flushed = [&] {
    if (flush_batch_bytes_ > 0) {
      return;
    }
    if (const std::error_code unflushed = flush_file(part)) {
      throw SystemError(os_error_text(unflushed, part.path()));
    }
  };

  const std::int64_t manifest_size = file.size.get();
  if (holds_file(part, manifest_size, file.sha256)) {
    report(manifest_size, manifest_size);
    flushed();
    return;
  }
  const std::int64_t most_bytes = download_limit(manifest_size, file.sha256.text(), limits_.unsized_file_bytes);
  bool fetched = false;
  bool tried_blocks = false;
  std::string why_not;
  if (const std::optional<Blocks> blocks = blocks_of(manifest, file, url, location, why_not)) {
    tried_blocks = true;
    try {
      const BlockTransfer transfer = download_blocks(http_, url, limits_.file, blocks->index, location, part, report,
                                                     hashing_threads_, searches, blocks->whole_cost);
      fetched = file.sha256.matches(transfer.sha256);
      why_not = fetched ? "" : "the file put together from blocks has another digest";
      // The files whose index the manifest names are the large ones, each worth a line.
      if (fetched && blocks->named) {
        status("Fetched " + written_path + " in blocks: " + format_bytes(transfer.fetched) + " fetched, " +
               format_bytes(transfer.reused) + " reused.");
      } else if (fetched) {
        const std::lock_guard lock(small_files_mutex_);
        ++small_files_.files;
        small_files_.fetched += transfer.fetched;
        small_files_.reused += transfer.reused;
      }
    } catch (const BlocksDearer& error) {
      why_not = blocks->named ? error.what() : "";
    } catch (const BlocksUnusable& error) {
      why_not = error.what();
    }
  }
  if (!why_not.empty()) {
    status("Fetching " + written_path + " whole: " + why_not + ".");
  }
  if (fetched) {
    flushed();
    return;
  }
  // A transfer that broke off left its bytes in the part file; the host is asked for the
  // rest, unless the blocks were just tried, which leaves nothing to trust there.
  DownloadedFile downloaded =
      download_to_file(http_, url, limits_.file, part, written_path, manifest_size, most_bytes, report,
                       tried_blocks ? EarlierBytes::replace : EarlierBytes::continue_from);
  if (downloaded.continued && !file.sha256.matches(downloaded.sha256)) {
    // What was kept may be of another version of the file, or damaged: the whole file once
    // more before the digest is called wrong.
    downloaded = download_to_file(http_, url, limits_.file, part, written_path, manifest_size, most_bytes, report);
  }
  if (!file.sha256.matches(downloaded.sha256)) {
    remove_file(part);
    throw DataError("Hash mismatch for " + written_path);
  }
  flushed();
}

std::pair<std::filesystem::path, std::optional<FileStamp>> TransferPass::put_in_place(
    const ManifestFile& file, const HeldFolder& install, std::set<std::filesystem::path>& folders) const {
  const std::filesystem::path location = paths_.target_path(file.path.get());
  const FileFolder held(install, location);
  const FileSpot part(held.folder, held.part_name);
  const FileSpot target(held.folder, held.name);
  // Only the regular file written and verified here goes into place, not a link another
  // account put in its stead meanwhile (which opening it as a regular file refuses).
  FileReader{part};
  if (const std::error_code error = rename_file(part, target)) {
    throw SystemError(os_error_text(error, location));
  }
  folders.insert(location.parent_path().lexically_relative(paths_.folder()));
  // The rename itself moves the change time, so the stamp is taken after it.
  std::optional<FileStamp> stamp = file_stamp(target);
  return {location, stamp};
}

}  // namespace carrowind
