/*
 * Reads whole files into strings and writes them by way of a temporary sibling that is renamed
 * over the target. Failures are collected as std::error_code, from errno or from Windows' own last
 * error, and become an OSError whose text joins the reason and the path. Both reading functions
 * share one path through open_file, and read_file merely turns the exception into an empty result.
 * In replace_file the order matters: open, write, flush, close, rename, with a guard that deletes
 * the temporary file when a step after the opening fails.
 */
#include "file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "error_text.hpp"
#include "errors.hpp"
#include "paths.hpp"

namespace carrowind {
namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

#ifdef _WIN32
// Carries the system category, by which is_refusal knows that the value is a Windows code and not
// an errno value.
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
  // Called without a buffer only to learn the size: it fails and fills `size`, and the second call
  // then fetches the user into a buffer of that length.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got_user = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got_user) {
    throw OSError(os_error_text(last_windows_error(), path));
  }
  // Points into `user`, so that buffer has to stay alive until the SID has been copied into the
  // access list.
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  // Room for the header and one entry. ACCESS_ALLOWED_ACE already counts the first four bytes of
  // the SID, so this is slightly more than needed: for a 28-byte SID, 8 + 12 + 28 = 48 bytes where
  // 44 would do.
  std::vector<unsigned char> list(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(list.data());
  SECURITY_DESCRIPTOR descriptor{};
  // The chain stops at the first call that fails, so the last error read below belongs to that
  // call. SE_DACL_PROTECTED keeps the folder's inheritable entries out of the list.
  if (!InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    throw OSError(os_error_text(last_windows_error(), path));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  // Share mode 0 keeps others from opening the file while this handle is open. WRITE_DAC is asked
  // for because the list is set once more through the handle.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw OSError(os_error_text(last_windows_error(), path));
  }
  // CREATE_ALWAYS applies the attributes only to a file it creates; one that already existed keeps
  // its old list until this call replaces it.
  if (SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, acl, nullptr) != ERROR_SUCCESS) {
    CloseHandle(handle);
    throw OSError("The file could not be made private to this user: " + native_path_text(path));
  }
  // Ownership moves up step by step: the descriptor takes over the handle, then the stream takes
  // over the descriptor. On failure only the outermost owner is closed, since closing it closes
  // what it holds.
  const int descriptor_number = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  FileHandle file(descriptor_number >= 0 ? _fdopen(descriptor_number, "wb") : nullptr);
  if (!file) {
    if (descriptor_number >= 0) {
      _close(descriptor_number);
    } else {
      CloseHandle(handle);
    }
    throw OSError(os_error_text(last_error(), path));
  }
  return file;
}
#endif

}  // namespace

std::string os_error_text(const std::error_code& error, const std::filesystem::path& path) {
  return error_text(error) + ": " + native_path_text(path);
}

FileHandle open_file(const std::filesystem::path& path, const char* mode) {
  // Cleared so that a value left by some earlier call cannot be reported as the reason for this
  // failure.
  errno = 0;
#ifdef _WIN32
  // Widens the mode character by character, which suits plain ASCII modes such as "rb".
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  FileHandle file(_wfopen(path.c_str(), wide_mode.c_str()));
#else
  FileHandle file(std::fopen(path.c_str(), mode));
#endif
  if (!file) {
    throw OSError(os_error_text(last_error(), path));
  }
  return file;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  try {
    // Only OSError becomes an empty result; running out of memory, for one, still reaches the
    // caller.
    return read_file_if_present(path);
  } catch (const OSError&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
  std::error_code error;
  // exists() returns false both for a missing file and for a failed check, and `error` tells them
  // apart. After a failed check the opening is tried anyway, so that its error is the one thrown.
  // A file that vanishes between the two steps also throws.
  if (!std::filesystem::exists(path, error) && !error) {
    return std::nullopt;
  }
  const FileHandle file = open_file(path, "rb");
  std::string content;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  // fread returns 0 at the end of the file and on an error alike; without this test a broken read
  // would pass for a shorter file.
  if (std::ferror(file.get()) != 0) {
    throw OSError(os_error_text(last_error(), path));
  }
  return content;
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
#ifdef _WIN32
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which would not be a single step.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = last_windows_error();
  }
#else
  std::filesystem::rename(from, to, error);
#endif
  return error;
}

bool is_refusal(const std::error_code& error) {
#ifdef _WIN32
  // Windows codes are compared by value, so that sharing and lock violations count as refusals
  // too. Codes taken from errno go on to the portable comparison below.
  if (error.category() == std::system_category()) {
    return error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION ||
           error.value() == ERROR_LOCK_VIOLATION;
  }
#endif
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

void create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The error decides, not the return value: create_directories also returns false when the folder
  // was already there.
  if (error) {
    throw OSError(os_error_text(error, folder));
  }
}

void replace_file(const std::filesystem::path& target, std::string_view content, FileAccess access) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  // A write that fails (a full disk, say) leaves no half-written copy beside the target: it may
  // hold part of a secret, and it would keep the space the disk lacks.
  struct RemoveUnlessReplaced {
    // A reference, so `temporary` must outlive the guard; it does, being declared before it.
    const std::filesystem::path& path;
    // Stays false when the opening fails, so a file this call never opened is not deleted.
    bool opened = false;
    bool replaced = false;
    ~RemoveUnlessReplaced() {
      if (opened && !replaced) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    }
  } cleanup{temporary};
  {
    errno = 0;
#ifdef _WIN32
    FileHandle file = access == FileAccess::owner_only ? open_owner_only(temporary) : open_file(temporary, "wb");
#else
    // For usual access the process's umask still takes bits away: 0666 with a umask of 022 gives
    // 0644.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // A temporary file left by an earlier failure keeps its old mode unless it is set here.
    if (descriptor >= 0 && access == FileAccess::owner_only) {
      ::fchmod(descriptor, 0600);
    }
    FileHandle file(descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr);
    if (!file) {
      // Saved before close(), which may change errno.
      const std::error_code error = last_error();
      if (descriptor >= 0) {
        ::close(descriptor);
      }
      throw OSError(os_error_text(error, temporary));
    }
#endif
    cleanup.opened = true;
    // Empty content passes as well, 0 bytes asked and 0 written, and gives an empty file.
    const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    const bool flushed = std::fflush(file.get()) == 0;
    if (!written || !flushed) {
      throw OSError(os_error_text(last_error(), temporary));
    }
    // Released first because the deleter ignores fclose's result and would close the stream a
    // second time. The file has to be closed before the rename, which Windows refuses for a file
    // opened without sharing.
    if (std::fclose(file.release()) != 0) {
      throw OSError(os_error_text(last_error(), temporary));
    }
  }
  const std::error_code error = rename_file(temporary, target);
  if (error) {
    throw OSError(os_error_text(error, target));
  }
  cleanup.replaced = true;
}

}  // namespace carrowind
