// Outside text quoted in a message stays on one line.
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(OneLine, EscapesEverythingThatBreaksALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Paks/plain.pak", "Paks/plain.pak"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
      {"a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      // Other characters of the same blocks are text.
      {"\xC2\xA9 \xE2\x80\xA6 \xC3\xA9", "\xC2\xA9 \xE2\x80\xA6 \xC3\xA9"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(one_line(text), expected);
  }
}

}  // namespace
}  // namespace carrowind
