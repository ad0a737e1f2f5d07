/*
 * Starts programs with posix_spawn and learns of their end through waitpid. Both ways of starting
 * build a null-terminated argument array and keep the spawn settings in a scoped object. A
 * detached child is handed to an object whose background thread waits for it and publishes the
 * exit code in shared state, where later polls find it. A captured child writes into a pipe that
 * the caller drains until the output ends or time runs out, and the caller itself then reaps it.
 */
#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

extern char** environ;

namespace carrowind {
namespace {

// A reaper thread waits for the child, so the child never lingers as a zombie, whether or not
// anyone polls.
class ReapedProcess : public PollableProcess {
 public:
  // The thread holds its own reference to the state, so it can still store the result after this
  // object is destroyed.
  explicit ReapedProcess(pid_t pid) : state_(std::make_shared<State>()) {
    std::thread([pid, state = state_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // The code is stored before the flag is set, so a poll that sees `ended` also sees the final
      // code. A child ended by a signal gets 128 plus the signal's number, as shells report it:
      // SIGKILL, 9, gives 137.
      state->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      state->ended = true;
    }).detach();
  }

  std::optional<int> poll() override {
    if (!state_->ended) {
      return std::nullopt;
    }
    return state_->exit_code.load();
  }

 private:
  struct State {
    std::atomic<bool> ended = false;
    std::atomic<int> exit_code = 0;
  };
  std::shared_ptr<State> state_;
};

// The pointers lead into the caller's strings, so `arguments` must outlive the result and stay
// unchanged. The closing null is how the spawn call finds the end.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

std::unique_ptr<PollableProcess> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_dir) {
  SpawnSetup setup;
  posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  // A session of its own: closing the launcher's terminal or pressing Ctrl+C there leaves the
  // game alone.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = argv_of(arguments);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) {
    throw std::system_error(error, std::generic_category());
  }
  return std::make_unique<ReapedProcess>(pid);
}

std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  SpawnSetup setup;
  // The copies made by dup2 do not close on exec, while both original pipe ends do, so the child
  // keeps the pipe only as its output and error.
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[1], STDERR_FILENO);
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argv_of(all);
  pid_t pid = 0;
  // posix_spawnp looks a bare name up on PATH and takes a path as it is.
  const int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(pipe_ends[1]);
  if (error != 0) {
    ::close(pipe_ends[0]);
    return std::nullopt;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  // The end of the output shows only once no write end is open, which is why the parent has closed
  // its own. The time left is worked out anew each round, so a child that keeps writing cannot
  // stretch the limit.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd readable{pipe_ends[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  // The output may end before the program does; it still has only until the deadline.
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so this looks again every 5 ms.
  while (!timed_out && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    // The killed child still has to be reaped, or it would stay a zombie. What it wrote so far is
    // dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return output;
}

void allow_other_process_in_front() {}

}  // namespace carrowind
