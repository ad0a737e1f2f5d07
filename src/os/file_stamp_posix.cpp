/*
 * Builds stamps from a single stat call each, so that size, times and identity describe the same
 * moment. Both entry points share one conversion and differ in whether a link is followed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "os/file_stamp.hpp"
#include "os/regular_file_posix.hpp"

namespace carrowind {
namespace {

// 2 s and 5 ns become 2,000,000,005.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileStamp> stamp_of(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
#ifdef __APPLE__
  const struct timespec& modified = status.st_mtimespec;
  const struct timespec& changed = status.st_ctimespec;
#else
  const struct timespec& modified = status.st_mtim;
  const struct timespec& changed = status.st_ctim;
#endif
  return FileStamp{static_cast<std::int64_t>(status.st_size), nanoseconds(modified), nanoseconds(changed),
                   static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const FileSpot& spot) {
  struct stat status {};
  // Flags of 0 make fstatat follow a link at the name, unlike lstat below.
  if (::fstatat(folder_of(spot), spot.name().c_str(), &status, 0) != 0) {
    return std::nullopt;
  }
  return stamp_of(status);
}

LinkOrStamp link_or_stamp(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return {};
  }
  // A link is not a regular file, so link and stamp are never both set.
  return {S_ISLNK(status.st_mode), stamp_of(status)};
}

}  // namespace carrowind
