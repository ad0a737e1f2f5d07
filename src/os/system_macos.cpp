#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#include <sys/time.h>

#include <vector>

#include "os/system.hpp"

namespace carrowind {

Platform current_platform() { return Platform::macos; }

std::string boot_session() {
  timeval boot_time{};
  std::size_t size = sizeof boot_time;
  int name[] = {CTL_KERN, KERN_BOOTTIME};
  if (sysctl(name, 2, &boot_time, &size, nullptr, 0) != 0) {
    return {};
  }
  return std::to_string(boot_time.tv_sec) + "." + std::to_string(boot_time.tv_usec);
}

std::filesystem::path current_executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  _NSGetExecutablePath(buffer.data(), &size);
  return std::filesystem::path(buffer.data());
}

}  // namespace carrowind
