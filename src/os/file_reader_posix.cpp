/*
 * Opens the file once and keeps its descriptor, size and link count; reads then name their own
 * offset through pread, so they share no file position and change no member.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/file_reader.hpp"
#include "os/regular_file_posix.hpp"

namespace carrowind {

FileReader::FileReader(const FileSpot& spot) : path_(spot.path()) {
  const int descriptor = open_regular(spot, O_RDONLY, 0, AtPath::regular_only);
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
    // Saved first, as close may change errno. A constructor that throws runs no destructor, so the
    // descriptor is closed here.
    const int error = errno;
    if (descriptor >= 0) {
      ::close(descriptor);
    }
    throw SystemError(os_error_text({error, std::generic_category()}, path_));
  }
  handle_ = descriptor;
  size_ = static_cast<std::int64_t>(status.st_size);
  one_name_ = status.st_nlink == 1;
}

FileReader::~FileReader() { ::close(static_cast<int>(handle_)); }

void FileReader::read_at(std::int64_t offset, unsigned char* into, std::size_t length) const {
  while (length > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle_), into, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // Zero bytes means the file ended early, which sets no errno, so EIO stands in.
      throw SystemError(os_error_text({got < 0 ? errno : EIO, std::generic_category()}, path_));
    }
    // A read may return less than asked; the loop goes on with the rest.
    into += got;
    length -= static_cast<std::size_t>(got);
    offset += got;
  }
}

}  // namespace carrowind
