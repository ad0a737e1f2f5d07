/*
 * Turns an error code into text without trailing line breaks, spaces or periods, asking Windows
 * itself for its system errors and the code's category otherwise.
 */
#include "error_text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace carrowind {

std::string error_text(const std::error_code& error) {
  std::string text;
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    wchar_t* buffer = nullptr;
    // Windows allocates the buffer, hence LocalFree below; inserts such as %1 stay as they are,
    // since no arguments are supplied.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer != nullptr) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
    LocalFree(buffer);
    if (text.empty()) {
      text = "Windows error " + std::to_string(error.value());
    }
  }
#endif
  if (text.empty()) {
    text = error.message();
  }
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace carrowind
