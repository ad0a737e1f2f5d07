/*
 * Runs other programs in two ways, each written once for Windows and once for POSIX systems.
 * start_detached starts a program in a given folder and returns an object whose poll() gives the
 * exit code once the program has ended; a failed start throws. run_captured starts a program by
 * name, collects its standard output and error through one pipe and kills it when the limit
 * passes. A program that cannot be started or takes too long gives nullopt there, and the exit
 * code is not looked at.
 */
#include "process.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; the spawn calls below pass it on as the child's
// environment.
extern char** environ;
#endif

namespace carrowind {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) {
  // For empty text both calls return 0, which leaves the result empty.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

// Quotes one argument so that the C runtime's parser gives it back unchanged.
void append_argument(std::wstring& command_line, const std::wstring& argument) {
  if (!command_line.empty()) {
    command_line += L' ';
  }
  // Backslashes mean something to the parser only before a quote, so an argument without quotes or
  // blanks goes in as it is. An empty one must be quoted, or it would vanish from the list.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, backslashes are doubled and one more escapes the quote: a\"b has one, so
    // three are written. Before another character they keep their number.
    command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

// The program as PATH finds it, as a shell would: not in the current folder or the launcher's
// own, which CreateProcessW's own search would try first.
std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  std::filesystem::path name = std::filesystem::path(wide(program));
  if (!name.has_extension()) {
    name += L".exe";
  }
  // The first call's size counts the terminator, the second's does not, so the resize cuts it off.
  // Without a PATH both give 0, and the search finds nothing.
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path_list(size, L'\0');
  path_list.resize(GetEnvironmentVariableW(L"PATH", path_list.data(), size));
  std::size_t start = 0;
  while (start <= path_list.size()) {
    // The last folder has no semicolon after it; its end is then the end of the list, and `start`
    // moves past it and ends the loop.
    const std::size_t end = std::min(path_list.find(L';', start), path_list.size());
    const std::wstring folder = path_list.substr(start, end - start);
    // An empty entry would leave the bare name, which is looked up in the current folder.
    if (!folder.empty()) {
      std::error_code error;
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (std::filesystem::is_regular_file(candidate, error)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::wstring command_line_of(const std::vector<std::string>& arguments) {
  std::wstring command_line;
  for (const std::string& argument : arguments) {
    append_argument(command_line, wide(argument));
  }
  return command_line;
}

// Owns the process handle and closes it when destroyed, which does not end the process itself.
class WindowsProcess : public PollableProcess {
 public:
  explicit WindowsProcess(HANDLE process) : process_(process) {}
  ~WindowsProcess() override { CloseHandle(process_); }
  std::optional<int> poll() override {
    // The wait of 0 only asks whether the process has ended. The exit code alone cannot tell: a
    // running process reports 259, which a program may also return.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    return static_cast<int>(code);
  }

 private:
  HANDLE process_;
};

}  // namespace

std::unique_ptr<PollableProcess> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::filesystem::path& working_dir) {
  // `arguments` is the whole list, so the program's own name must come first in it; run_captured
  // adds the name itself. The string is not const because CreateProcessW may write into it.
  std::wstring command_line = command_line_of(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Started as a double-click would start it: no flags about consoles or windows.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      working_dir.c_str(), &startup, &info)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  }
  // The thread handle is not needed; the process handle now belongs to the returned object.
  CloseHandle(info.hThread);
  return std::make_unique<WindowsProcess>(info.hProcess);
}

std::optional<std::string> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
  const std::optional<std::filesystem::path> executable = find_on_path(program);
  if (!executable) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    return std::nullopt;
  }
  // CreatePipe made both ends inheritable, but the child needs only the one it writes to.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring command_line = command_line_of(all);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No console window may flash up while the launcher asks.
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // While the launcher held this end open, the pipe would never report its end and the reader
  // would never finish.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  std::string output;
  // The pipe is emptied while the program runs. If it were read only afterwards, a program that
  // fills the pipe would block on writing and never end.
  std::thread reader([&] {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      output.append(buffer, count);
    }
  });
  const bool ended = WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  // TerminateProcess only asks for the end, so a second wait sees it through before the reader is
  // joined.
  if (!ended) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
  }
  reader.join();
  CloseHandle(read_end);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // `output` may be read here because the reader has been joined. What a stopped program wrote is
  // dropped.
  return ended ? std::optional(output) : std::nullopt;
}

#else

namespace {

// A reaper thread waits for the child, so the child never lingers as a zombie, whether or not
// anyone polls.
class ReapedProcess : public PollableProcess {
 public:
  explicit ReapedProcess(pid_t pid) : state_(std::make_shared<State>()) {
    // The thread holds its own share of the state and not `this`, so the object may be destroyed
    // while the child still runs.
    std::thread([pid, state = state_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
      // The code is stored before `ended` is set, so a poll() that sees `ended` also reads the
      // right code.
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

// The pointers lead into the caller's strings, which must stay alive and unchanged until the spawn
// call returns. The null at the end marks the end of the list.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// Pairs each init with its destroy, so that early returns and exceptions release both objects.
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
  // Only the child changes folder, and it does so before the program is loaded, so a relative
  // `program` is looked up from `working_dir`.
  posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  // A session of its own: closing the launcher's terminal or pressing Ctrl+C there leaves the
  // game alone.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = argv_of(arguments);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // posix_spawn returns the error number itself and does not report it through errno.
  if (error != 0) {
    throw std::system_error(error, std::generic_category());
  }
  return std::make_unique<ReapedProcess>(pid);
}

std::optional<std::string> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  SpawnSetup setup;
  // O_CLOEXEC closes both pipe ends when the child's program is loaded, but copies made by dup2
  // lose that flag, so its standard output and error stay open.
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[1], STDERR_FILENO);
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argv_of(all);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(pipe_ends[1]);
  if (error != 0) {
    ::close(pipe_ends[0]);
    return std::nullopt;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    // Worked out anew each round, so output that keeps trickling in cannot stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd readable{pipe_ends[0], POLLIN, 0};
    // A timeout or an interrupting signal leads back to the deadline check.
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
    // 0 means that no one holds the write end any more, so the output is complete.
    if (count <= 0) {
      break;
    }
    output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  // The output may end before the program does; it still has only until the deadline.
  int status = 0;
  while (!timed_out && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    // A killed child stays a zombie until it is waited for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return output;
}

#endif

}  // namespace carrowind
