/*
 * Starts programs through CreateProcessW, which takes one command line instead of a list, so the
 * arguments are quoted and joined first. A detached program becomes an object that holds the
 * process handle and asks it for the end and the exit code. A captured one is looked up on PATH if
 * its name is bare, gets a pipe as its output and error, and is read by a second thread while the
 * caller waits for the process up to the limit.
 */
#include "os/process.hpp"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "os/wide_text.hpp"

namespace carrowind {
namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
void append_argument(std::wstring& command_line, const std::wstring& argument) {
  if (!command_line.empty()) {
    command_line += L' ';
  }
  // An empty argument must go on to be quoted, or it would vanish from the command line.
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
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote. Before any other
    // character they stay as they are.
    command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled without an extra
  // one. Otherwise the last would escape that quote and the argument would run on into the next.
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
  // The first call's size counts the closing null, the second's result does not, so the resize
  // cuts it off. An unset PATH gives 0 both times and an empty list.
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path_list(size, L'\0');
  path_list.resize(GetEnvironmentVariableW(L"PATH", path_list.data(), size));
  std::size_t start = 0;
  // For "A;B", of length 3, the folders start at 0 and 2. The last one ends at the length itself,
  // which moves `start` to 4 and stops the loop.
  while (start <= path_list.size()) {
    const std::size_t end = std::min(path_list.find(L';', start), path_list.size());
    const std::wstring folder = path_list.substr(start, end - start);
    // An empty entry joined with the name would be a relative path, found in the current folder.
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

class WindowsProcess : public PollableProcess {
 public:
  explicit WindowsProcess(HANDLE process) : process_(process) {}
  ~WindowsProcess() override { CloseHandle(process_); }
  std::optional<int> poll() override {
    // The wait decides whether the process runs, not the exit code: GetExitCodeProcess gives 259
    // for a running process, which a finished one may also return.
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
  // Kept in a variable because CreateProcessW may write into the buffer it is given.
  std::wstring command_line = command_line_of(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Started as a double-click would start it: no flags about consoles or windows.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, working_dir.c_str(),
                      &startup, &info)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  }
  CloseHandle(info.hThread);
  return std::make_unique<WindowsProcess>(info.hProcess);
}

std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
  const std::optional<std::filesystem::path> executable =
      program.has_parent_path() ? std::optional(program) : find_on_path(narrow(program.wstring()));
  if (!executable) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    return std::nullopt;
  }
  // Both ends were created inheritable; the child needs only the write end, so the read end is
  // taken out again.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::string> all = {narrow(program.wstring())};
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
  // The parent's copy must go, or the reader would never see the pipe end, even after the child
  // has exited.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  std::string output;
  // Reading runs beside the wait because a pipe holds little: a child with much to say would block
  // on a full one and seem to overrun the limit. `output` belongs to this thread until the join.
  std::thread reader([&] {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      output.append(buffer, count);
    }
  });
  const bool ended = WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  if (!ended) {
    // TerminateProcess only asks for the end, so the wait after it makes sure the process is gone.
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
  }
  reader.join();
  CloseHandle(read_end);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return ended ? std::optional(output) : std::nullopt;
}

void allow_other_process_in_front() { ::AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace carrowind
