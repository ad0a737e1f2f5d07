#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "os/error_text.hpp"
#include "os/file_lock.hpp"

namespace carrowind {

// flock belongs to the open file, so a second lock of this process conflicts too; Linux carries
// it to NFS and SMB servers as a lock of the whole file. Reading is all it needs, so another
// account sharing the folder, which may not write the file, locks it as well.
std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    throw OSError(os_error_text({errno, std::generic_category()}, path));
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) {
      return std::nullopt;
    }
    throw OSError(os_error_text({error, std::generic_category()}, path));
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
