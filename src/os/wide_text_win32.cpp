/*
 * Converts between UTF-8 and UTF-16 by asking Windows twice: once for the length, once for the
 * text.
 */
#include "os/wide_text.hpp"

#include <windows.h>

namespace carrowind {

std::wstring wide(std::string_view text) {
  // Windows treats a length of 0 as an error, so empty text never reaches the call.
  if (text.empty()) {
    return {};
  }
  // The explicit size keeps a terminator out of the count: the euro sign's 3 bytes give 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace carrowind
