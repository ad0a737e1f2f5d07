/*
 * Checks JSON text in both directions: documents built in memory are formatted and compared byte
 * for byte, and texts are parsed and either accepted or refused. A refusal from
 * parse_json_document is an empty optional, while parse_json throws a JsonReadError carrying a
 * reason, so the depth test puts the same texts through both. The last test joins the two
 * directions by formatting what was parsed.
 */
#include "files/json_document.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(JsonDocument, FormatsWithEscapesIndentationAndChosenLineBreaks) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["z"] = "\xF0\x9F\x8E\xAE \xC3\xA9\n";
  document["a"] = nlohmann::ordered_json::array();
  document["e"] = nlohmann::ordered_json::object();
  EXPECT_EQ(format_json_document(document, LineBreak::lf),
            "{\n  \"z\": \"\\ud83c\\udfae \\u00e9\\n\",\n  \"a\": [],\n  \"e\": {}\n}");
  // The choice affects only the breaks between lines: the newline inside the string stays the
  // escape \n under crlf too.
  EXPECT_EQ(format_json_document(document, LineBreak::crlf),
            "{\r\n  \"z\": \"\\ud83c\\udfae \\u00e9\\n\",\r\n  \"a\": [],\r\n  \"e\": {}\r\n}");
  EXPECT_EQ(native_line_break(Platform::windows), LineBreak::crlf);
  EXPECT_EQ(native_line_break(Platform::macos), LineBreak::lf);
  EXPECT_EQ(native_line_break(Platform::other), LineBreak::lf);
}

TEST(JsonDocument, ParsesStrictUtf8JsonOnly) {
  EXPECT_TRUE(parse_json_document(R"({"a": [1, "x"]})").has_value());
  EXPECT_TRUE(parse_json_document("null").has_value());
  // In order: a byte order mark, a lead byte 0xC3 followed by '(' instead of a continuation byte,
  // an unclosed object, single quotes, and empty text.
  for (const char* bad : {"\xEF\xBB\xBF{}", "{\"a\": \"\xC3\x28\"}", "{", "{'a': 1}", ""}) {
    EXPECT_FALSE(parse_json_document(bad).has_value()) << bad;
  }
}

// A value nested as deep as the sender likes would make every later copy, comparison or print of
// it recurse as deep; such documents are refused as they are read.
TEST(JsonDocument, RefusesDocumentsNestedTooDeeply) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(parse_json_document(nested(MAX_JSON_DEPTH)).has_value());
  // The object counts as a level of its own, so one array fewer fits inside it.
  EXPECT_TRUE(parse_json_document("{\"a\": " + nested(MAX_JSON_DEPTH - 1) + "}").has_value());
  for (const std::string& deep :
       {nested(MAX_JSON_DEPTH + 1), "{\"a\": " + nested(MAX_JSON_DEPTH) + "}", nested(1000000)}) {
    EXPECT_FALSE(parse_json_document(deep).has_value()) << deep.size();
    try {
      parse_json<nlohmann::json>(deep);
      // Reached only when nothing was thrown, so a silent acceptance fails the test as well.
      ADD_FAILURE() << deep.size();
    } catch (const JsonReadError& error) {
      EXPECT_EQ(error.reason, JsonReadError::Reason::too_deep);
    }
  }
  // The reader's other failures come as the same kind, numbers no double holds included.
  for (const auto& [text, reason] : {std::pair{"[1, 2", JsonReadError::Reason::syntax},
                                     std::pair{"{\"size\": 1e999}", JsonReadError::Reason::number_too_large}}) {
    try {
      parse_json<nlohmann::ordered_json>(text);
      ADD_FAILURE() << text;
    } catch (const JsonReadError& error) {
      EXPECT_EQ(error.reason, reason) << text;
    }
    EXPECT_FALSE(parse_json_document(text).has_value()) << text;
  }
}

TEST(JsonDocument, ReadBackKeepsMemberOrder) {
  // The keys are out of alphabetical order on purpose: a sorting container would give a, b, c.
  const auto document = parse_json_document(R"({"b": 1, "a": 2, "c": 3})");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(format_json_document(*document, LineBreak::lf), "{\n  \"b\": 1,\n  \"a\": 2,\n  \"c\": 3\n}");
}

}  // namespace
}  // namespace carrowind
