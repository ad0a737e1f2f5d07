// Runs a piece of a test without the file privileges of root, so that permission bits hold for
// it as they hold for a player: in a child process that has entered a user namespace of its own,
// where root of the machine is nobody and files keep their real owner.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace carrowind::testing {

// What `piece` returned, or nothing when this machine allows no user namespace (the caller
// skips) or the child failed.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& piece) {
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace carrowind::testing
