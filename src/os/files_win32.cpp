#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "os/files.hpp"
#include "os/regular_file_win32.hpp"

namespace carrowind {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code last_windows_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A stdio stream over the handle; the handle is closed when the stream cannot be made. An invalid
// handle fails with the error CreateFileW left.
FileHandle stream_of(HANDLE handle, int flags, const char* mode, const std::filesystem::path& path) {
  if (handle == INVALID_HANDLE_VALUE) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  FileHandle file(descriptor >= 0 ? _fdopen(descriptor, mode) : nullptr);
  if (!file) {
    const std::error_code error = last_error();
    if (descriptor >= 0) {
      _close(descriptor);
    } else {
      CloseHandle(handle);
    }
    throw SystemError(os_error_text(error, path));
  }
  return file;
}

// Opens the regular file at the path for writing, emptied, or creates it. CREATE_ALWAYS would empty
// the file before anything could be checked, and whatever other names the file has would lead to
// the emptied bytes: a hard link planted there would have the launcher write into the file it
// names. Such a file is only opened, then its name removed and a file of its own made in its place.
HANDLE open_emptied(const std::filesystem::path& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security) {
  HANDLE handle = open_regular(path, access, share, security, OPEN_ALWAYS);
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) &&
      information.nNumberOfLinks > 1) {
    CloseHandle(handle);
    if (!DeleteFileW(path.c_str())) {
      return INVALID_HANDLE_VALUE;
    }
    handle = open_regular(path, access, share, security, CREATE_NEW);
  }
  if (handle != INVALID_HANDLE_VALUE && !SetEndOfFile(handle)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Opens the file for writing, emptied, with an access list of its own that lets only the current
// user in: the install folder may lie anywhere, where other users could read what it inherits.
// A file left by an earlier attempt gets the same list.
FileHandle open_owner_only(const std::filesystem::path& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got_user = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got_user) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> list(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(list.data());
  SECURITY_DESCRIPTOR descriptor{};
  if (!InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  HANDLE handle = open_emptied(path, GENERIC_WRITE | WRITE_DAC, 0, &attributes);
  bool may_set_list = handle != INVALID_HANDLE_VALUE;
  if (!may_set_list && GetLastError() == ERROR_ACCESS_DENIED) {
    // A share may let this user write the file but not change its access list.
    handle = open_emptied(path, GENERIC_WRITE, 0, &attributes);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
  // Drives without access lists (FAT32 and exFAT, some shares) refuse this. The file is written
  // all the same, as a mode that cannot be set is on other systems: the game needs its session.
  if (may_set_list) {
    SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, acl, nullptr);
  }
  return stream_of(handle, _O_WRONLY | _O_BINARY, "wb", path);
}

// What stood at a path the launcher writes anew: a link or junction goes (itself, not what it
// leads to); a folder stays, and the write fails.
void clear_for_writing(const std::filesystem::path& path) {
  if (is_own_folder(path)) {
    throw SystemError(os_error_text(std::make_error_code(std::errc::is_a_directory), path));
  }
  if (!remove_reparse_point(path)) {
    throw SystemError(os_error_text(last_windows_error(), path));
  }
}

}  // namespace

FileHandle open_for_reading(const FileSpot& spot, Links links) {
  const std::filesystem::path& path = spot.path();
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (links == Links::refuse) {
    handle = open_regular(path, GENERIC_READ, share, nullptr, OPEN_EXISTING);
  } else {
    handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      handle = INVALID_HANDLE_VALUE;
      SetLastError(ERROR_INVALID_FUNCTION);
    }
  }
  return stream_of(handle, _O_RDONLY | _O_BINARY, "rb", path);
}

FileHandle open_for_replacing(const FileSpot& spot, FileAccess access) {
  const std::filesystem::path& path = spot.path();
  clear_for_writing(path);
  if (access == FileAccess::owner_only) {
    return open_owner_only(path);
  }
  return stream_of(open_emptied(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr),
                   _O_WRONLY | _O_BINARY, "wb", path);
}

FileHandle open_for_appending(const FileSpot& spot) {
  const std::filesystem::path& path = spot.path();
  const HANDLE handle =
      open_regular(path, FILE_APPEND_DATA | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) &&
      information.nNumberOfLinks > 1) {
    CloseHandle(handle);
    throw SystemError(os_error_text(std::make_error_code(std::errc::too_many_links), path));
  }
  return stream_of(handle, _O_WRONLY | _O_APPEND | _O_BINARY, "ab", path);
}

std::error_code cut_file(std::FILE* file, std::int64_t size) {
  if (std::fflush(file) != 0) {
    return last_error();
  }
  const errno_t error = _chsize_s(_fileno(file), size);
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

void make_own_folder(const std::filesystem::path& folder) {
  if (is_own_folder(folder)) {
    return;
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  const bool removed = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                           ? remove_reparse_point(folder)
                           : DeleteFileW(folder.c_str()) != 0;
  if (!removed || (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
    throw SystemError(os_error_text(last_windows_error(), folder));
  }
  if (!is_own_folder(folder)) {
    throw SystemError(os_error_text(std::make_error_code(std::errc::not_a_directory), folder));
  }
}

bool is_own_folder(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::error_code write_through(std::FILE* file) {
  if (std::fflush(file) != 0) {
    return last_error();
  }
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
    return last_windows_error();
  }
  return {};
}

std::error_code remove_file(const FileSpot& spot) {
  if (!remove_reparse_point(spot.path()) ||
      (!DeleteFileW(spot.path().c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
       GetLastError() != ERROR_PATH_NOT_FOUND)) {
    return last_windows_error();
  }
  return {};
}

std::error_code flush_file(const FileSpot& spot) {
  // Flushing needs a handle that may write; the file is neither emptied nor changed, and a link
  // standing at the path is not followed.
  const HANDLE file =
      CreateFileW(spot.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return last_windows_error();
  }
  const std::error_code error = FlushFileBuffers(file) ? std::error_code() : last_windows_error();
  CloseHandle(file);
  return error;
}

std::error_code flush_folder(const std::filesystem::path&) { return {}; }

std::error_code make_executable(const FileSpot&) { return {}; }

std::error_code rename_file(const FileSpot& from, const FileSpot& to) {
  if (!MoveFileExW(from.path().c_str(), to.path().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_windows_error();
  }
  return {};
}

bool is_refusal(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION ||
           error.value() == ERROR_LOCK_VIOLATION;
  }
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

NewFile create_new_private_file(const std::filesystem::path& path, std::error_code& error) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return NewFile::created;
  }
  const DWORD code = GetLastError();
  error = std::error_code(static_cast<int>(code), std::system_category());
  return code == ERROR_FILE_EXISTS ? NewFile::name_taken : NewFile::failed;
}

bool make_private_folder(const std::filesystem::path& folder) {
  // The user's own temporary folder on Windows is private already.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw SystemError(os_error_text(error, folder));
  }
  return true;
}

std::optional<std::filesystem::path> own_folder_beside(const std::filesystem::path&) { return std::nullopt; }

}  // namespace carrowind
