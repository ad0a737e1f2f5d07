/*
 * Turns a FileSpot into system calls that take a folder descriptor and a name, so a file in a held
 * folder is looked up in that folder and not along a path. The opening functions get a descriptor
 * from open_regular and hand it to stream_of, which throws when there is none; most others return
 * the errno of the call that failed. Checks on an opened file go through its descriptor, so they
 * concern the very file that is then changed. Folders given by path are judged with lstat, which
 * sees a link as a link.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/files.hpp"
#include "os/regular_file_posix.hpp"

namespace carrowind {
namespace {

// Reads errno, so it must run right after the failed call, before a close can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Takes over the descriptor: the stream closes it later, or it is closed here when fdopen fails. A
// negative one is reported with the errno its opening left, so callers make no failing call in
// between.
FileHandle stream_of(int descriptor, const char* mode, const std::filesystem::path& path) {
  FileHandle file(descriptor >= 0 ? ::fdopen(descriptor, mode) : nullptr);
  if (!file) {
    const std::error_code error = last_error();
    if (descriptor >= 0) {
      ::close(descriptor);
    }
    throw SystemError(os_error_text(error, path));
  }
  return file;
}

}  // namespace

FileHandle open_for_reading(const FileSpot& spot, Links links) {
  const int descriptor =
      open_regular(spot, O_RDONLY, 0, links == Links::follow ? AtPath::follow_links : AtPath::regular_only);
  return stream_of(descriptor, "rb", spot.path());
}

FileHandle open_for_replacing(const FileSpot& spot, FileAccess access) {
  // The umask narrows this for a new file: 0666 under a umask of 022 gives 0644.
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  const int descriptor = open_regular(spot, O_WRONLY, mode, AtPath::emptied);
  // A file left by an earlier attempt keeps its old mode unless it is set here.
  if (descriptor >= 0 && access == FileAccess::owner_only) {
    ::fchmod(descriptor, 0600);
  }
  return stream_of(descriptor, "wb", spot.path());
}

FileHandle open_for_appending(const FileSpot& spot) {
  return stream_of(open_regular(spot, O_WRONLY | O_APPEND, 0, AtPath::regular_only), "ab", spot.path());
}

std::error_code remove_file(const FileSpot& spot) {
  // With flags 0 a folder is not removed but reported as an error.
  if (::unlinkat(folder_of(spot), spot.name().c_str(), 0) != 0 && errno != ENOENT) {
    return last_error();
  }
  return {};
}

void make_own_folder(const std::filesystem::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return;
    }
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) {
      throw SystemError(os_error_text(last_error(), folder));
    }
  }
  // EEXIST is let through because another process may make the folder after the lstat; the check
  // below decides whether what stands there will do.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    throw SystemError(os_error_text(last_error(), folder));
  }
  if (!is_own_folder(folder)) {
    throw SystemError(os_error_text(std::make_error_code(std::errc::not_a_directory), folder));
  }
}

bool is_own_folder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::error_code cut_file(std::FILE* file, std::int64_t size) {
  // The buffer goes out first, or its bytes would be written after the cut and lengthen the file
  // again. The descriptor's offset stays where it was.
  if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), static_cast<off_t>(size)) != 0) {
    return last_error();
  }
  return {};
}

std::error_code write_through(std::FILE* file) {
  // fsync covers only what the kernel has, so the stdio buffer is handed over first.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    return last_error();
  }
  return {};
}

std::error_code flush_file(const FileSpot& spot) {
  // O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps a FIFO without a writer from blocking the
  // open.
  const int descriptor = ::openat(folder_of(spot), spot.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return last_error();
  }
  const std::error_code error = flush_descriptor(descriptor, Flush::data);
  ::close(descriptor);
  return error;
}

std::error_code make_executable(const FileSpot& spot) {
  const int descriptor = ::openat(folder_of(spot), spot.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return last_error();
  }
  constexpr mode_t EXECUTABLE = S_IXUSR | S_IXGRP | S_IXOTH;
  struct stat status {};
  std::error_code error;
  if (::fstat(descriptor, &status) != 0) {
    error = last_error();
  } else if (!S_ISREG(status.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
  } else if ((status.st_mode & EXECUTABLE) != EXECUTABLE &&
             ::fchmod(descriptor, (status.st_mode & 07777) | EXECUTABLE) != 0) {
    // Bits the file has already are not asked for again: in a folder of another account's that
    // would fail for nothing.
    error = last_error();
  }
  ::close(descriptor);
  return error;
}

std::error_code flush_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return last_error();
  }
  const std::error_code error = flush_descriptor(descriptor, Flush::names);
  ::close(descriptor);
  return error;
}

std::error_code rename_file(const FileSpot& from, const FileSpot& to) {
  // A rename across file systems fails with EXDEV; nothing is copied instead.
  if (::renameat(folder_of(from), from.name().c_str(), folder_of(to), to.name().c_str()) != 0) {
    return last_error();
  }
  return {};
}

bool is_refusal(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

NewFile create_new_private_file(const std::filesystem::path& path, std::error_code& error) {
  // O_EXCL makes the check and the creation one step, and a link at the path counts as a taken
  // name even when it leads nowhere.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor >= 0) {
    ::close(descriptor);
    return NewFile::created;
  }
  error = last_error();
  return errno == EEXIST ? NewFile::name_taken : NewFile::failed;
}

bool make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SystemError(os_error_text(last_error(), folder));
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    throw SystemError(os_error_text(last_error(), folder));
  }
  // Others may read the folder but not write: 0755 passes, 0775 does not.
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::filesystem::path> own_folder_beside(const std::filesystem::path& shared) {
  // For user 1000, "/tmp/a" becomes "/tmp/a-1000", a sibling and not a folder inside.
  std::filesystem::path own = shared;
  own += "-" + std::to_string(::geteuid());
  return own;
}

}  // namespace carrowind
