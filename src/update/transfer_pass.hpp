// The last stage of an update: bringing the planned files from the host into verified ".part"
// files, several at once, and putting them into place in manifest order.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "os/held_folder.hpp"
#include "update/blocks/block_index.hpp"
#include "update/install_paths.hpp"
#include "update/manifest.hpp"
#include "os/file_stamp.hpp"
#include "update/verified_files.hpp"

namespace carrowind {

// Files in flight at once. A player 80 ms from the host on a 100 Mbit/s line has 1 MB on the way
// at any moment: sixteen files of 64 KiB keep that line full where one at a time would leave it
// idle for a round trip per file. Over HTTP/2 they are streams of one connection; elsewhere
// sixteen connections, which hosts and CDNs take from one client.
inline constexpr unsigned FILES_AT_ONCE = 16;

// Where the file system flushes at once, the parts that arrived wait for one flush for all of them
// before their renames, up to this many bytes: few enough flushes that each costs about what writing
// its bytes does, and little held back beside the files they replace.
inline constexpr std::int64_t FLUSH_BATCH_BYTES = std::int64_t{64} << 20;

// The entries of an update's work list that one transfer takes: few enough that what it holds of
// them stays small, many enough that the files in flight rarely wait for the stretch to end.
inline constexpr std::size_t FILES_A_STRETCH = 16384;

// Time limits for connecting and for each wait for data, the most bytes a file of unstated size
// may bring, the files fetched at once, and those a transfer takes from a work list.
struct TransferLimits {
  HttpTimeLimit manifest = std::chrono::seconds(30);
  HttpTimeLimit file = std::chrono::seconds(60);
  std::int64_t unsized_file_bytes = MAX_UNSIZED_DOWNLOAD_BYTES;
  unsigned files_at_once = FILES_AT_ONCE;
  std::size_t files_a_stretch = FILES_A_STRETCH;
};

// The URL a manifest entry is fetched from: its own, or the manifest's base URL with its path.
std::string file_url(const Manifest& manifest, const ManifestFile& file);

// What the files a transfer brings need of the disk, added in manifest order: each arrives beside
// the one it replaces, which goes only once the new one is in place, so the disk holds the most
// while a file arrives, every earlier one already replaced.
struct DiskNeed {
  std::int64_t most = 0;
  std::int64_t grown = 0;
  std::int64_t replaced = 0;

  void add(std::int64_t size, std::int64_t replaced_bytes) {
    most = std::max(most, grown + size);
    grown += size - replaced_bytes;
    replaced += replaced_bytes;
  }
};

// What the plan found of the files it hands a transfer: the bytes each replaces (when empty, the
// transfer looks), how many files the manifest lists (the record of verified files grows with
// them), and whether it checked that none is received into another's part file.
struct PlannedFiles {
  std::span<const std::int64_t> replaced_bytes;
  std::size_t files_listed = 0;
  bool part_names_checked = false;
  // Whether the host sent the manifests compressed: a whole file then likely comes so too.
  bool host_compresses = false;
  // What all the files of the update need of the disk, where they go in several transfers, which
  // the first checks; none for a transfer of them all. Later transfers check nothing.
  const DiskNeed* disk_need = nullptr;
  bool disk_checked = false;
};

// Told of each file put into place, in manifest order: its place among the files handed to the
// transfer, where it now lies, and its stamp there.
using PutInPlace = std::function<void(std::size_t file, const std::filesystem::path& location, const FileStamp& stamp)>;

class TransferPass {
 public:
  // `install_dir` as the player named it, for messages; `paths` of that folder.
  TransferPass(const std::filesystem::path& install_dir, const InstallPaths& paths, HttpClient& http,
               const TransferLimits& limits, unsigned hashing_threads, Platform platform);

  // Fetches `files`, entries of `manifest`, and puts them into place. A file with a block index whose
  // older bytes are at hand (the installed file, a broken transfer) is fetched in blocks, with
  // one status line saying what that spared. Up to `files_at_once` files travel at once; they go
  // into place in manifest order, each told to `put_in_place`, also those before a failure.
  void run(const Manifest& manifest, const std::vector<const ManifestFile*>& files, const PlannedFiles& planned,
           const ProgressCallback& progress, const StatusCallback& status, const PutInPlace& put_in_place);
  // Tells, in one line, the files fetched in blocks through indexes the manifest does not name,
  // of every run so far.
  void tell_small_files_in_blocks(const StatusCallback& status) const;

 private:
  // A file's block index, whether the manifest names it (the others, of the smaller files, lie in
  // its block index folder, unpinned), and what the whole file would cost instead.
  struct Blocks {
    BlockIndex index;
    bool named;
    std::int64_t whole_cost;
  };
  // The file's block index when it has one, there are older bytes to reuse and blocks may cost less
  // than the whole file; otherwise nothing, with the reason in `why_not` when the manifest named an
  // index that could not be had.
  std::optional<Blocks> blocks_of(const Manifest& manifest, const ManifestFile& file, const std::string& url,
                                  const std::filesystem::path& location, std::string& why_not) const;
  // Fails with "Not enough disk space in ..." when the install's volume cannot hold what `files`
  // bring while each arrives beside the file it replaces, with the record of verified files.
  void check_disk_space(const std::vector<const ManifestFile*>& files, const PlannedFiles& planned) const;
  // What `files` need of the disk, each replacing `replaced_bytes` or, where that is empty, the
  // file where it goes.
  DiskNeed disk_need_of(const std::vector<const ManifestFile*>& files,
                        std::span<const std::int64_t> replaced_bytes) const;
  // Brings `file` into its verified part file in its folder below `install`, flushed unless it
  // waits for its batch's flush; `report` and `status` are the file's own. One block search runs
  // at a time, under `searches`: each takes every core.
  void fetch_to_part(const Manifest& manifest, const ManifestFile& file, const HeldFolder& install,
                     const PartNames* part_names,
                     const std::function<void(std::int64_t done, std::int64_t expected)>& report,
                     const StatusCallback& status, std::mutex& searches);
  // Renames the file's part into place, noting the folder it went into (relative to the install);
  // where it now lies, with its stamp there when it has one.
  std::pair<std::filesystem::path, std::optional<FileStamp>> put_in_place(
      const ManifestFile& file, const HeldFolder& install, std::set<std::filesystem::path>& folders) const;

  const std::filesystem::path& install_dir_;
  const InstallPaths& paths_;
  HttpClient& http_;
  TransferLimits limits_;
  unsigned hashing_threads_;
  Platform platform_;
  // FLUSH_BATCH_BYTES where the file system flushes at once; otherwise 0, each part flushed alone.
  std::int64_t flush_batch_bytes_;
  bool host_compresses_ = false;
  // The files fetched in blocks through indexes the manifest does not name: told in one line, as
  // a game of many small files may have thousands.
  struct SmallFilesInBlocks {
    int files = 0;
    std::int64_t fetched = 0;
    std::int64_t reused = 0;
  };
  std::mutex small_files_mutex_;
  SmallFilesInBlocks small_files_;
};

}  // namespace carrowind
