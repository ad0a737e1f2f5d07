// Opening a path as a regular file and nothing else, for the files the launcher keeps in folders
// other accounts may write: a symbolic link or junction left there would have the launcher write
// through it, anywhere its maker likes.
#pragma once

#include <windows.h>

#include <filesystem>

namespace carrowind {

// Removes a symbolic link or junction standing at the path (the link itself, never what it leads
// to); false with the error in GetLastError when it cannot. True when there is none.
bool remove_reparse_point(const std::filesystem::path& path);

// CreateFileW that opens the path itself, not what a link there leads to, and gives only a file on
// a disk: anything else is closed and fails with ERROR_CANT_ACCESS_FILE (a link) or
// ERROR_INVALID_FUNCTION (a folder, a device). INVALID_HANDLE_VALUE with GetLastError set.
HANDLE open_regular(const std::filesystem::path& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                    DWORD disposition);

}  // namespace carrowind
