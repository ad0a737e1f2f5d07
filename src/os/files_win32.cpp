#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>
#include <vector>

#include "errors.hpp"
#include "os/error_text.hpp"
#include "os/files.hpp"
#include "paths.hpp"

namespace carrowind {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code last_windows_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Opens the file for writing, emptied, with an access list of its own that lets only the current
// user in: the install folder may lie anywhere, where other users could read what it inherits.
// A file left by an earlier attempt gets the same list.
FileHandle open_owner_only(const std::filesystem::path& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw OSError(os_error_text(last_windows_error(), path));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got_user = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got_user) {
    throw OSError(os_error_text(last_windows_error(), path));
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
    throw OSError(os_error_text(last_windows_error(), path));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool may_set_list = handle != INVALID_HANDLE_VALUE;
  if (!may_set_list && GetLastError() == ERROR_ACCESS_DENIED) {
    // A share may let this user write the file but not change its access list.
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw OSError(os_error_text(last_windows_error(), path));
  }
  // Drives without access lists (FAT32 and exFAT, some shares) refuse this. The file is written
  // all the same, as a mode that cannot be set is on other systems: the game needs its session.
  if (may_set_list) {
    SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, acl, nullptr);
  }
  const int descriptor_number = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  FileHandle file(descriptor_number >= 0 ? _fdopen(descriptor_number, "wb") : nullptr);
  if (!file) {
    const std::error_code error = last_error();
    if (descriptor_number >= 0) {
      _close(descriptor_number);
    } else {
      CloseHandle(handle);
    }
    DeleteFileW(path.c_str());
    throw OSError(os_error_text(error, path));
  }
  return file;
}

}  // namespace

FileHandle open_file(const std::filesystem::path& path, const char* mode) {
  errno = 0;
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  FileHandle file(_wfopen(path.c_str(), wide_mode.c_str()));
  if (!file) {
    throw OSError(os_error_text(last_error(), path));
  }
  return file;
}

FileHandle open_for_replacing(const std::filesystem::path& path, FileAccess access) {
  return access == FileAccess::owner_only ? open_owner_only(path) : open_file(path, "wb");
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

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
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
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    throw OSError(os_error_text(error, folder));
  }
  return true;
}

std::optional<std::filesystem::path> own_folder_beside(const std::filesystem::path&) { return std::nullopt; }

}  // namespace carrowind
