/*
 * Runs the file itself as a detached program and turns a failed start into the launcher's own
 * error type.
 */
#include <system_error>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "os/process.hpp"
#include "os/shell_open.hpp"

namespace carrowind {

void open_with_shell(const std::filesystem::path& path) {
  try {
    start_detached(path, {native_path_text(path)}, path.parent_path());
  } catch (const std::system_error& failure) {
    throw SystemError(os_error_text(failure.code(), path));
  }
}

}  // namespace carrowind
