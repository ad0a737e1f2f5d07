#include "self_update/build_opening.hpp"

#include <system_error>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/shell_open.hpp"

namespace carrowind {

void ensure_openable(const std::filesystem::path& path, Platform platform) {
  // Windows decides by the name what a file is; elsewhere a program needs its execute bits.
  if (platform == Platform::windows) {
    return;
  }
  using std::filesystem::perms;
  std::error_code error;
  std::filesystem::permissions(path, perms::owner_exec | perms::group_exec | perms::others_exec,
                               std::filesystem::perm_options::add, error);
  if (error) {
    throw SystemError(os_error_text(error, path));
  }
}

void open_launcher_update_artifact(const std::filesystem::path& path) {
  ensure_openable(path);
  open_with_shell(path);
}

}  // namespace carrowind
