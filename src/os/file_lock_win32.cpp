#include <windows.h>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/file_lock.hpp"
#include "os/regular_file_win32.hpp"

namespace carrowind {

// LockFileEx belongs to the handle, so a second lock of this process conflicts too; Windows
// carries it to SMB servers. Reading is all it needs, so another account sharing the folder,
// which may not write the file, locks it as well.
std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = open_regular(path, GENERIC_READ, share, nullptr, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_CANT_ACCESS_FILE && remove_reparse_point(path)) {
    // A link or junction, through which the lock would be a file anywhere: it goes, and a lock
    // file takes its place.
    handle = open_regular(path, GENERIC_READ, share, nullptr, OPEN_ALWAYS);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const std::error_code error(static_cast<int>(code), std::system_category());
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
      throw FolderNotWritable(error_text(error));
    }
    throw SystemError(os_error_text(error, path));
  }
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::nullopt;
    }
    throw SystemError(os_error_text({static_cast<int>(error), std::system_category()}, path));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock::~FileLock() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
}

}  // namespace carrowind
