// Outside text quoted in a message stays on one line.
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

// U+0085 is the bytes C2 85 and U+2028 is E2 80 A8; the last case shares their leading bytes, so
// whole sequences have to be compared.
TEST(OneLine, EscapesEverythingThatBreaksALine) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The length 4 keeps the NUL inside the string, and the split literals stop a hex escape from
  // swallowing the "b" after it.
  const Case cases[] = {
      {"plain text", "Paks/plain.pak", "Paks/plain.pak"},
      {"line breaks and a tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"the next-line character",
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"Unicode's line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"other characters of the same blocks", "\xC2\xA9 \xE2\x80\xA6 \xC3\xA9", "\xC2\xA9 \xE2\x80\xA6 \xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_line(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace carrowind
