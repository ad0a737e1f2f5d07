#include "os/error_text.hpp"

#include <windows.h>

#include "os/wide_text.hpp"

namespace carrowind {

std::string system_reason(const std::error_code& error) {
  if (error.category() != std::system_category()) {
    return error.message();
  }
  // FORMAT_MESSAGE_IGNORE_INSERTS: the codes come from anywhere, and a text with inserts
  // would otherwise read arguments that were never passed. The inserts stay in the text.
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, length));
  }
  LocalFree(buffer);
  return without_closing_marks(text).empty() ? "Windows error " + std::to_string(error.value()) : text;
}

}  // namespace carrowind
