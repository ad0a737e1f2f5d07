#include "os/file_system_flush.hpp"

namespace carrowind {

// Windows flushes a whole volume only for administrators, and macOS has no call that waits for
// one: each file is flushed on its own there.
bool can_flush_file_system() { return false; }

std::error_code flush_file_system(const HeldFolder&) { return {}; }

}  // namespace carrowind
