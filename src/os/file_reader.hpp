// Reading a file at any offset, from several threads at once, without a shared position that
// one thread's read would move under another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "os/held_folder.hpp"

namespace carrowind {

class FileReader {
 public:
  // Opens a regular file for reading, letting other programs read, write and rename it
  // meanwhile; throws SystemError naming it. A link at the path is not followed, and anything but a
  // regular file fails at once: the files read this way lie where other accounts may write.
  explicit FileReader(const FileSpot& spot);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size when it was opened.
  std::int64_t size() const { return size_; }

  // Whether the file had no other name than this one when it was opened: only such a file is the
  // launcher's own to write on (another name may be a file of someone else's).
  bool has_one_name() const { return one_name_; }

  // Reads `length` bytes from `offset`; throws SystemError when they cannot all be read (the file
  // shrank meanwhile, or the disk failed).
  void read_at(std::int64_t offset, unsigned char* into, std::size_t length) const;

 private:
  std::filesystem::path path_;
  // The file's descriptor, or on Windows its handle.
  std::intptr_t handle_ = -1;
  std::int64_t size_ = 0;
  bool one_name_ = false;
};

}  // namespace carrowind
