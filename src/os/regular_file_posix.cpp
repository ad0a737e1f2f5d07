#include "os/regular_file_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace carrowind {

std::error_code flush_descriptor(int descriptor, [[maybe_unused]] Flush what) {
#ifdef __APPLE__
  // macOS's fsync leaves the bytes in the drive's cache; only this asks the drive to write them.
  const int flushed = ::fcntl(descriptor, F_FULLFSYNC);
#else
  const int flushed = what == Flush::data ? ::fdatasync(descriptor) : ::fsync(descriptor);
#endif
  const std::error_code error = flushed == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  const bool unsupported = error == std::errc::invalid_argument || error == std::errc::not_supported ||
                           error == std::errc::operation_not_supported;
  return unsupported ? std::error_code() : error;
}

int folder_of(const FileSpot& spot) {
  return spot.folder() != nullptr ? static_cast<int>(spot.folder()->native()) : AT_FDCWD;
}

int open_regular(const FileSpot& spot, int flags, mode_t mode, AtPath at_path) {
  const int folder = folder_of(spot);
  const char* name = spot.name().c_str();
  struct stat status {};
  // What is not a regular file is not opened at all: opening a device can act on it.
  const int looked = ::fstatat(folder, name, &status, at_path == AtPath::follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  if (looked == 0 && at_path != AtPath::emptied && !S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
    return -1;
  }
  if (at_path == AtPath::emptied) {
    flags |= O_CREAT;
    if (looked == 0) {
      if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      if (!S_ISREG(status.st_mode) || status.st_nlink > 1) {
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
          return -1;
        }
        flags |= O_EXCL;
      }
    }
  }
  // O_NONBLOCK lets open return at once on a FIFO, which is then refused as not a regular file.
  const int no_follow = at_path == AtPath::follow_links ? 0 : O_NOFOLLOW;
  const int descriptor = ::openat(folder, name, flags | no_follow | O_NONBLOCK | O_CLOEXEC, mode);
  if (descriptor < 0) {
    return -1;
  }
  int error = 0;
  if (::fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else if (at_path != AtPath::follow_links && (flags & O_ACCMODE) != O_RDONLY && status.st_nlink > 1) {
    error = EMLINK;
  } else if (at_path == AtPath::emptied && ::ftruncate(descriptor, 0) != 0) {
    error = errno;
  } else {
    const int file_flags = ::fcntl(descriptor, F_GETFL);
    if (file_flags == -1 || ::fcntl(descriptor, F_SETFL, file_flags & ~O_NONBLOCK) == -1) {
      error = errno;
    }
  }
  if (error != 0) {
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

}  // namespace carrowind
