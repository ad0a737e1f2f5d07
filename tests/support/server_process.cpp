/*
 * Runs a program by fork and exec and keeps its pid as the object's only state: a positive pid is
 * a child still to be killed and reaped, -1 one already reaped.
 */
#include "support/server_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace carrowind::testing {

ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const std::string& folder,
                             const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // Taken before the fork: if the test dies before prctl takes effect, no death signal comes, but
  // getppid then differs and the child exits.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent || ::chdir(folder.c_str()) != 0) {
      ::_exit(1);
    }
    if (!log.empty() &&
        (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)) {
      ::_exit(1);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (child < 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  pid_ = child;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
}

bool ServerProcess::wait_until(const std::function<bool()>& started, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!started()) {
    int status = 0;
    // This call also reaps an ended child, so pid_ is cleared to keep the destructor from killing
    // a process that has since been given the same number.
    if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == static_cast<pid_t>(pid_)) {
      pid_ = -1;
      return false;
    }
    // Here the child still runs and pid_ stays set, so the destructor ends it.
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void start_on_free_ports(const std::function<bool()>& start) {
  for (int attempt = 1; !start(); ++attempt) {
    // The fifth false throws, so there is no sixth start.
    if (attempt == 5) {
      throw std::runtime_error("a test server found its ports taken five times");
    }
  }
}

}  // namespace carrowind::testing
