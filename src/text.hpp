// Small text helpers for UTF-8 strings.
#pragma once

#include <string>
#include <string_view>

namespace carrowind {

// Removes white space at both ends, Unicode white space included (a no-break space typed
// into a settings file counts as blank, as it does for the people who write them).
std::string_view trim(std::string_view text);

// Lower-cases the ASCII letters and leaves every other byte alone.
std::string ascii_lower(std::string_view text);

}  // namespace carrowind
