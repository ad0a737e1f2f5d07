// The operating system's own description of an error, as one line for the player.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace carrowind {

// The error's description. A Windows error (the system category there) is described by Windows
// itself: this compiler's runtime would describe its code as if it were a C library error
// number, and 32, a sharing violation, would read "Broken pipe". No trailing period.
std::string error_text(const std::error_code& error);

// The text without the line breaks, blanks and periods that system messages end with.
std::string without_closing_marks(std::string text);

// "<reason>: <path>", one line.
std::string os_error_text(const std::error_code& error, const std::filesystem::path& path);

}  // namespace carrowind
