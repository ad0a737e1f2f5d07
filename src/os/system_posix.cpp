/*
 * Answers questions about the machine, the user and the environment through POSIX calls, with a
 * fallback where the system gives no answer, such as an empty machine name or the root folder as
 * home.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "os/system.hpp"

namespace carrowind {

std::string machine_name() {
  utsname names{};
  return ::uname(&names) == 0 ? names.machine : "";
}

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null. The
  // strings it finds lie in `buffer`, so the folder is copied into the returned path.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::filesystem::path("/");
}

std::vector<std::string> program_arguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path system_program(const std::string& name) { return name; }

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace carrowind
