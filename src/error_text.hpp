// The operating system's own description of an error, as one line for the player.
#pragma once

#include <string>
#include <system_error>

namespace carrowind {

// The error's description. A Windows error (the system category there) is described by Windows
// itself: this compiler's runtime would describe its code as if it were a C library error
// number, and 32, a sharing violation, would read "Broken pipe". No trailing period.
std::string error_text(const std::error_code& error);

}  // namespace carrowind
