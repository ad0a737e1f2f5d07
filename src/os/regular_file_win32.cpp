/*
 * Looks at what stands at a path itself, not at what a link there leads to. One function clears a
 * link away. The other opens the path first and then examines the handle, so the checks apply to
 * the very object the caller receives, even if the path is changed in the meantime.
 */
#include "os/regular_file_win32.hpp"

namespace carrowind {

bool remove_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  // A link to a folder, and a junction, are folders themselves: removing them as such leaves
  // what they lead to.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str()) != 0
                                                      : DeleteFileW(path.c_str()) != 0;
}

HANDLE open_regular(const std::filesystem::path& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                    DWORD disposition) {
  const HANDLE handle = CreateFileW(path.c_str(), access, share, security, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD error = ERROR_SUCCESS;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = ERROR_INVALID_FUNCTION;
  } else if (!GetFileInformationByHandle(handle, &information)) {
    error = GetLastError();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ERROR_CANT_ACCESS_FILE;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = ERROR_INVALID_FUNCTION;
  }
  // The error is set after the handle is closed, since CloseHandle may change the thread's last
  // error and the caller reads the reason from there.
  if (error != ERROR_SUCCESS) {
    CloseHandle(handle);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace carrowind
