#include <windows.h>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "os/held_folder.hpp"

namespace carrowind {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

SystemError not_a_folder(const std::filesystem::path& path) {
  return SystemError("Not a folder (something else stands in its place): " + native_path_text(path));
}

// A handle on the folder itself, never on what a link or junction there leads to. Without
// FILE_SHARE_DELETE nobody can move or remove the folder while it is held, and Windows moves no
// folder above one that is open either: the path stays the folder's, and the calls that go by it
// stay inside.
HANDLE open_folder(const std::filesystem::path& path, DWORD flags) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw SystemError(os_error_text(last_error(), path));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    throw not_a_folder(path);
  }
  return handle;
}

}  // namespace

HeldFolder::HeldFolder(const std::filesystem::path& path)
    : path_(path), native_(reinterpret_cast<std::intptr_t>(open_folder(path, 0))) {}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), native_(other.native_) {
  other.native_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

HeldFolder::~HeldFolder() {
  if (reinterpret_cast<HANDLE>(native_) != INVALID_HANDLE_VALUE) {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
  }
}

HeldFolder HeldFolder::inner(const std::filesystem::path& relative) const {
  std::filesystem::path path = path_;
  // Each folder is held until the next one is: the one above stays where it was while the name
  // below it is looked up.
  HANDLE held = INVALID_HANDLE_VALUE;
  for (const std::filesystem::path& component : relative) {
    if (component.empty() || component == ".") {
      continue;
    }
    path /= component;
    if (component == ".." || (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)) {
      const std::error_code error = last_error();
      if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
      }
      throw component == ".." ? not_a_folder(path) : SystemError(os_error_text(error, path));
    }
    HANDLE next = INVALID_HANDLE_VALUE;
    try {
      next = open_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    } catch (...) {
      if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
      }
      throw;
    }
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
    }
    held = next;
  }
  if (held == INVALID_HANDLE_VALUE) {
    held = open_folder(path, 0);
  }
  return {path, reinterpret_cast<std::intptr_t>(held)};
}

std::error_code HeldFolder::flush() const { return {}; }

}  // namespace carrowind
