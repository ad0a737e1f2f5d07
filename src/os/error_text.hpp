// The operating system's own description of an error, as one line for the player.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace carrowind {

// The error's description. A Windows error (the system category there) is described by Windows
// itself: this compiler's runtime would describe its code as if it were a C library error
// number, and 32, a sharing violation, would read "Broken pipe". No trailing period. A place
// Windows' text leaves for a file reads "The file".
std::string error_text(const std::error_code& error);

// The system's own text for the error, as it gives it: with its closing marks and inserts.
std::string system_reason(const std::error_code& error);

// The text without the line breaks, blanks and periods that system messages end with.
std::string without_closing_marks(std::string text);

// "<reason>: <path>", one line; a reason that leaves a place for the file ("%1 is not a valid
// Win32 application", as Windows words some of its errors) gets the path in that place instead.
std::string os_error_text(const std::error_code& error, const std::filesystem::path& path);
std::string reason_about(const std::string& reason, const std::string& subject);
// The reason with "the file" in the place it leaves for one.
std::string reason_without_subject(const std::string& reason);

}  // namespace carrowind
