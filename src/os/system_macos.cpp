/*
 * Names the platform and asks dyld twice for the program's path: first for the buffer size, then
 * for the text.
 */
#include <mach-o/dyld.h>

#include <vector>

#include "os/system.hpp"

namespace carrowind {

Platform current_platform() { return Platform::macos; }

std::filesystem::path current_executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  _NSGetExecutablePath(buffer.data(), &size);
  return std::filesystem::path(buffer.data());
}

}  // namespace carrowind
