// The entries an update's plan found work for, kept in a file beside the record of verified files
// rather than in memory, and read back a stretch at a time as the transfer goes: a fresh install
// of a game of a million files holds a stretch of its entries, not all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "os/files.hpp"
#include "update/manifest.hpp"

namespace carrowind {

class FileReader;
class FilePieces;

// Entries with what the plan found of each: the bytes it replaces, and how many files of the
// record the plan writes stand before it.
struct PlannedStretch {
  std::deque<ManifestFile> files;
  std::vector<std::int64_t> replaced_bytes;
  std::vector<std::size_t> recorded_before;
};

class WorkList {
 public:
  // A list in the launcher's own folder of `install_dir`; written when the first entry is added.
  explicit WorkList(std::filesystem::path install_dir);
  // Removes the file.
  ~WorkList();
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;

  // Adds an entry at the end; false when the list cannot be written (a folder no one can write),
  // of which the first add tells: the plan then holds its entries itself. Throws SystemError when
  // the list stops being written after it began (a full disk).
  bool add(const ManifestFile& file, std::int64_t replaced_bytes, std::size_t recorded_before);
  std::size_t size() const { return size_; }

  // The next `most` entries or fewer, in the order added; none once all were read. Throws
  // SystemError when the list cannot be read back.
  PlannedStretch next(std::size_t most);

 private:
  std::filesystem::path path_;
  FileHandle file_;
  bool opened_ = false;
  bool failed_ = false;
  std::size_t size_ = 0;
  std::size_t read_ = 0;
  std::unique_ptr<FileReader> reader_;
  std::unique_ptr<FilePieces> pieces_;
};

}  // namespace carrowind
