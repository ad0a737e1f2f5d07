#include <sys/auxv.h>

#include <system_error>

#include "os/system.hpp"

namespace carrowind {

Platform current_platform() { return Platform::other; }

std::filesystem::path current_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    // Some sandboxes mount no /proc. The name the program was started by, which the kernel
    // keeps for it, names the same file as long as the working folder has not changed, and the
    // resource root is looked up before anything changes it.
    const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    path = started_as != nullptr ? std::filesystem::absolute(started_as, error) : std::filesystem::path();
  }
  return error ? std::filesystem::path() : path;
}

}  // namespace carrowind
