#include "os/error_text.hpp"

#include "paths.hpp"

namespace carrowind {

std::string without_closing_marks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::string os_error_text(const std::error_code& error, const std::filesystem::path& path) {
  return error_text(error) + ": " + native_path_text(path);
}

}  // namespace carrowind
