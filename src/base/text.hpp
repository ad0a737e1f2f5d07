// Small text helpers for UTF-8 strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace carrowind {

// Removes white space at both ends, Unicode white space included (a no-break space typed
// into a settings file counts as blank, as it does for the people who write them).
std::string_view trim(std::string_view text);

// Lower-cases the ASCII letters and leaves every other byte alone.
std::string ascii_lower(std::string_view text);

// A text holding a whole decimal number (white space around it allowed), or nothing.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// Whether the text holds a control character (U+0000 to U+001F, U+007F). Such a name cannot
// become a file name: the system would cut it at a NUL, and the others make names no one can
// type or see.
bool has_control_character(std::string_view text);

// The text with every control character written as an escape (\n, \r, \t, \xHH), and the
// Unicode line and paragraph separators as \u0085, \u2028 and \u2029, so that outside text
// quoted in a message keeps it on one line.
std::string one_line(std::string_view text);

// Byte counts for people: B, KB, MB, GB, TB in steps of 1024; one decimal above bytes.
std::string format_bytes(std::int64_t value);

}  // namespace carrowind
