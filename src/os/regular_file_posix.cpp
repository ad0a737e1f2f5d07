#include "os/regular_file_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace carrowind {

int open_regular(const std::filesystem::path& path, int flags, mode_t mode, AtPath at_path) {
  struct stat status {};
  // What is not a regular file is not opened at all: opening a device can act on it.
  const int looked = at_path == AtPath::follow_links ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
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
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          return -1;
        }
        flags |= O_EXCL;
      }
    }
  }
  // O_NONBLOCK lets open return at once on a FIFO, which is then refused as not a regular file.
  const int no_follow = at_path == AtPath::follow_links ? 0 : O_NOFOLLOW;
  const int descriptor = ::open(path.c_str(), flags | no_follow | O_NONBLOCK | O_CLOEXEC, mode);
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
