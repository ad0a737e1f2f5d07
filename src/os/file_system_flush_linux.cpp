#include <unistd.h>

#include <cerrno>

#include "os/file_system_flush.hpp"

namespace carrowind {

bool can_flush_file_system() { return true; }

std::error_code flush_file_system(const HeldFolder& folder) {
  // Since Linux 5.8 syncfs also reports a write that failed since the folder was opened.
  if (::syncfs(static_cast<int>(folder.native())) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace carrowind
