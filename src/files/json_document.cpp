/*
 * Turns JSON documents into the text the launcher stores, and text back into documents, reporting
 * unreadable text as an empty result instead of an exception.
 */
#include "files/json_document.hpp"

namespace carrowind {

LineBreak native_line_break(Platform platform) {
  return platform == Platform::windows ? LineBreak::crlf : LineBreak::lf;
}

std::string format_json_document(const nlohmann::ordered_json& document, LineBreak line_break) {
  const std::string text = document.dump(2, ' ', true);
  if (line_break == LineBreak::lf) {
    return text;
  }
  // Escaping keeps raw line breaks out of strings, so every '\n' here is layout.
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') {
      converted += '\r';
    }
    converted += c;
  }
  return converted;
}

std::optional<nlohmann::ordered_json> parse_json_document(std::string_view text) {
  // nlohmann's parser skips a byte-order mark on its own, so the text has to be turned away before
  // it gets there.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  try {
    return parse_json<nlohmann::ordered_json>(text);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

}  // namespace carrowind
