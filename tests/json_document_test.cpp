/*
 * Checks that JSON documents are written as ASCII with two-space indentation and the chosen line
 * breaks, that malformed text is refused, and that member order survives a round trip.
 */
#include "json_document.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(JsonDocument, FormatsWithEscapesIndentationAndChosenLineBreaks) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // The four-byte character is U+1F3AE, beyond 16 bits, so it is written as the surrogate pair
  // d83c dfae. The inner newline stays an escape under either line break.
  document["z"] = "\xF0\x9F\x8E\xAE \xC3\xA9\n";
  document["a"] = nlohmann::ordered_json::array();
  document["e"] = nlohmann::ordered_json::object();
  EXPECT_EQ(format_json_document(document, LineBreak::lf),
            "{\n  \"z\": \"\\ud83c\\udfae \\u00e9\\n\",\n  \"a\": [],\n  \"e\": {}\n}");
  EXPECT_EQ(format_json_document(document, LineBreak::crlf),
            "{\r\n  \"z\": \"\\ud83c\\udfae \\u00e9\\n\",\r\n  \"a\": [],\r\n  \"e\": {}\r\n}");
}

TEST(JsonDocument, ParsesStrictUtf8JsonOnly) {
  EXPECT_TRUE(parse_json_document(R"({"a": [1, "x"]})").has_value());
  EXPECT_TRUE(parse_json_document("null").has_value());
  // In turn: a byte order mark, a broken UTF-8 sequence, an unclosed object, single quotes and
  // empty text.
  for (const char* bad : {"\xEF\xBB\xBF{}", "{\"a\": \"\xC3\x28\"}", "{", "{'a': 1}", ""}) {
    EXPECT_FALSE(parse_json_document(bad).has_value()) << bad;
  }
}

TEST(JsonDocument, ReadBackKeepsMemberOrder) {
  const auto document = parse_json_document(R"({"b": 1, "a": 2, "c": 3})");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(format_json_document(*document, LineBreak::lf), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"c\": 3\n}");
}

}  // namespace
}  // namespace carrowind
