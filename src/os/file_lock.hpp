// A lock that the system releases when the process ends, however it ends (a crash, a kill, a
// power cut of the machine holding it on a network share).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace carrowind {

class FileLock {
 public:
  // Locks the file at `path`, creating it when missing; nothing when another process, or another
  // lock of this one, holds it. Throws OSError when the file cannot be opened.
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
