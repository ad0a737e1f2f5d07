/*
 * Holds a folder as an open descriptor that one HeldFolder owns and closes. The constructor
 * follows links in the path it is given, while inner() walks down from the held descriptor one
 * name at a time and refuses links. The path kept alongside is extended in step, and here serves
 * only for messages once the folder is open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "os/held_folder.hpp"
#include "os/regular_file_posix.hpp"

namespace carrowind {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

SystemError failure(int error, const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link with ELOOP; anything else but a folder is refused with ENOTDIR.
  if (error == ELOOP || error == ENOTDIR) {
    return SystemError("Not a folder (something else stands in its place): " + native_path_text(path));
  }
  return SystemError(os_error_text({error, std::generic_category()}, path));
}

}  // namespace

HeldFolder::HeldFolder(const std::filesystem::path& path) : path_(path), native_(::open(path.c_str(), FOLDER_FLAGS)) {
  if (native_ < 0) {
    throw failure(errno, path);
  }
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
  // Marks the source as empty, so that its destructor does not close the descriptor now owned
  // here.
  other.native_ = -1;
}

HeldFolder::~HeldFolder() {
  if (native_ >= 0) {
    ::close(static_cast<int>(native_));
  }
}

HeldFolder HeldFolder::inner(const std::filesystem::path& relative) const {
  std::filesystem::path path = path_;
  // The walk closes each folder it leaves, so it starts from a duplicate and this object's own
  // descriptor stays open.
  int held = ::fcntl(static_cast<int>(native_), F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    throw failure(errno, path);
  }
  for (const std::filesystem::path& component : relative) {
    if (component.empty() || component == ".") {
      continue;
    }
    path /= component;
    // O_NOFOLLOW would not stop "..", which is a real folder and leads upwards.
    if (component == "..") {
      ::close(held);
      throw failure(ENOTDIR, path);
    }
    int next = ::openat(held, component.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
    // EEXIST means someone else made the name since the first attempt; the second open still
    // refuses it unless it is a folder.
    if (next < 0 && errno == ENOENT && (::mkdirat(held, component.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = ::openat(held, component.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
    }
    // Kept before the close, which may change errno.
    const int error = errno;
    ::close(held);
    if (next < 0) {
      throw failure(error, path);
    }
    held = next;
  }
  return {path, held};
}

std::error_code HeldFolder::flush() const { return flush_descriptor(static_cast<int>(native_), Flush::names); }

}  // namespace carrowind
