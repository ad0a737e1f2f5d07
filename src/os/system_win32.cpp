/*
 * Answers the launcher's questions about a Windows machine: its processor, the running program's
 * path, system programs, the home folder, the arguments, the environment and the console. Text is
 * read through the wide-character calls, and wide() and narrow() turn it from and into UTF-8, so
 * names outside the code page survive. The functions share no state and need no order of calls.
 */
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "os/system.hpp"
#include "os/wide_text.hpp"

namespace carrowind {

Platform current_platform() { return Platform::windows; }

std::string machine_name() {
  // A 32-bit build on x64 Windows still gets AMD64 here; GetSystemInfo would tell it x86.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    default:
      return "";
  }
}

std::filesystem::path current_executable_path() {
  // Holds the longest path Windows allows, 32767 characters and the terminator. A failed call
  // returns 0 and so gives an empty path.
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer);
}

std::filesystem::path system_program(const std::string& name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  std::filesystem::path file(wide(name));
  if (!file.has_extension()) {
    file += L".exe";
  }
  // With too small a buffer the call returns the size it needs and not a length, so MAX_PATH or
  // more means `folder` was not filled. The bare file name is the answer then.
  return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(folder, length)) / file : file;
}

std::filesystem::path home_directory() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return std::filesystem::path(profile);
  }
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* home_path = _wgetenv(L"HOMEPATH");
  if (drive != nullptr && home_path != nullptr) {
    return std::filesystem::path(std::wstring(drive) + home_path);
  }
  return std::filesystem::path(L"C:\\");
}

std::vector<std::string> program_arguments(int, char*[]) {
  int count = 0;
  // main's own arguments have been through the code page, so the wide command line is split
  // afresh.
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(narrow(wide_arguments[i]));
  }
  LocalFree(wide_arguments);
  return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const wchar_t* value = _wgetenv(wide(name).c_str());
  if (value == nullptr || *value == L'\0') {
    return std::nullopt;
  }
  return narrow(value);
}

bool output_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which tells redirected output from a console.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace carrowind
