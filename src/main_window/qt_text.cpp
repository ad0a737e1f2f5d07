/*
 * Converts text and paths by way of UTF-8 in both directions, and prepares long paths for display.
 */
#include "qt_text.hpp"

#include "base/paths.hpp"

namespace carrowind {

QString qtext(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QString native_path_qtext(const std::filesystem::path& path) { return qtext(native_path_text(path)); }

std::filesystem::path path_from_qtext(const QString& text) { return path_from_utf8(text.toStdString()); }

QString with_path_breaks(const QString& text) {
  QString result;
  result.reserve(text.size());
  for (const QChar c : text) {
    result += c;
    // Both kinds of separator count: "a/b\c" grows from five characters to seven. The result is
    // for display and no longer names the same path.
    if (c == '/' || c == '\\') {
      result += QChar(0x200B);
    }
  }
  return result;
}

}  // namespace carrowind
