// The form of the JSON files the launcher writes: two-space indentation, non-ASCII characters
// escaped as \uXXXX, members in insertion order, the system's line breaks, no line break at the
// end. And the strict reading of such files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace carrowind {

enum class LineBreak { lf, crlf };

// CR LF on Windows, LF elsewhere.
LineBreak native_line_break();

std::string format_json_document(const nlohmann::ordered_json& document, LineBreak line_break);

// The parsed document, or nothing when the text is not valid UTF-8 JSON. A leading byte-order
// mark makes the text invalid: the files are plain UTF-8.
std::optional<nlohmann::ordered_json> parse_json_document(std::string_view text);

}  // namespace carrowind
