// Texts as the launcher writes them on the system the tests run on.
#pragma once

#include <string>
#include <string_view>

namespace carrowind::testing {

// The text with CR LF line breaks on Windows, as the launcher's JSON files have them there.
inline std::string native_lines(std::string_view text) {
  std::string result;
  for (const char c : text) {
#ifdef _WIN32
    if (c == '\n') {
      result += '\r';
    }
#endif
    result += c;
  }
  return result;
}

}  // namespace carrowind::testing
