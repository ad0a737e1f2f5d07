// Runs a piece of a test while files cannot be read by the launcher's code, as when another
// program holds it (Windows) or its permissions forbid it. Tests run as root on Linux, where
// permissions do not bind: there the piece runs in a child process that has entered a user
// namespace of its own, in which root of the machine is nobody and the file keeps its real owner.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/error_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace carrowind::testing {

// What `piece` returned, or nothing when this machine cannot make the files unreadable (the
// caller skips) or the piece failed.
inline std::optional<std::string> while_unreadable(const std::vector<std::filesystem::path>& files,
                                                   const std::function<std::string()>& piece) {
#ifdef _WIN32
  // Held open without sharing, as a running game or a virus scanner holds a file.
  std::vector<HANDLE> held;
  for (const std::filesystem::path& file : files) {
    held.push_back(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  std::optional<std::string> result;
  if (std::find(held.begin(), held.end(), INVALID_HANDLE_VALUE) == held.end()) {
    try {
      result = piece();
    } catch (...) {
    }
  }
  for (const HANDLE handle : held) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  return result;
#else
  for (const std::filesystem::path& file : files) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  }
  int channel[2];
  if (::pipe(channel) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (::unshare(CLONE_NEWUSER) != 0) {
      ::_exit(2);
    }
    std::string result;
    try {
      result = piece();
    } catch (...) {
      ::_exit(3);
    }
    const bool written = ::write(channel[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (const std::filesystem::path& file : files) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
#endif
}

// The system's reason for such a file, as the launcher's failure gives it: another program holds
// it (Windows), or it may not be read.
inline std::string unreadable_reason() {
#ifdef _WIN32
  return error_text(std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
#else
  return "Permission denied";
#endif
}

}  // namespace carrowind::testing
