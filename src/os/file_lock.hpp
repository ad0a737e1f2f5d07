// A lock that the system releases when the process ends, however it ends (a crash, a kill, a
// power cut of the machine holding it on a network share).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/errors.hpp"

namespace carrowind {

// The lock file is missing and the folder cannot be written (its permissions, a read-only
// volume), so no one can lock or write there. The text is the system's reason alone.
class FolderNotWritable : public SystemError {
 public:
  using SystemError::SystemError;
};

class FileLock {
 public:
  // Locks the file at `path`, creating it when missing; nothing when another process, or another
  // lock of this one, holds it. A link, FIFO or anything else but a regular file standing there
  // is removed first (a link itself, never what it leads to). Throws FolderNotWritable, or
  // SystemError when the file cannot be opened for another reason.
  static std::optional<FileLock> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  // The open file (a descriptor, or a Windows handle); -1 once moved from.
  std::intptr_t handle_;
};

}  // namespace carrowind
