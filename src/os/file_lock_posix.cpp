#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/file_lock.hpp"
#include "os/regular_file_posix.hpp"

namespace carrowind {

// flock belongs to the open file, so a second lock of this process conflicts too; Linux carries
// it to NFS and SMB servers as a lock of the whole file. Reading is all it needs, so another
// account sharing the folder, which may not write the file, locks it as well.
std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  int descriptor = open_regular(path, O_RDONLY | O_CREAT, 0644, AtPath::regular_only);
  if (descriptor < 0 && (errno == ELOOP || errno == EINVAL)) {
    // Not a lock file: through a link the lock would be a file anywhere, on a FIFO it would
    // wait. It goes, and a lock file takes its place; a lock file is never removed, as another
    // launcher may hold it.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
      ::unlink(path.c_str());
    }
    descriptor = open_regular(path, O_RDONLY | O_CREAT, 0644, AtPath::regular_only);
  }
  if (descriptor < 0) {
    const std::error_code error(errno, std::generic_category());
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system) {
      throw FolderNotWritable(error_text(error));
    }
    throw SystemError(os_error_text(error, path));
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) {
      return std::nullopt;
    }
    throw SystemError(os_error_text({error, std::generic_category()}, path));
  }
  return FileLock(descriptor);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock::~FileLock() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
  }
}

}  // namespace carrowind
