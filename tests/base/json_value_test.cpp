// How loosely typed members of served documents are read.
#include "base/json_value.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

using nlohmann::json;

// The strings are JSON texts, so "\"\"" is an empty JSON string. A blank inside a string counts as
// content, and so does any element of a container, even 0 or null.
TEST(JsonValue, EmptyValues) {
  for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_TRUE(is_empty_value(json::parse(empty))) << empty;
  }
  for (const char* full : {"true", "1", "-1", "0.5", "\" \"", "[0]", "{\"a\":null}", "\"no\""}) {
    EXPECT_FALSE(is_empty_value(json::parse(full))) << full;
  }
  EXPECT_TRUE(is_empty_member(json::parse(R"({"a": 1})"), "b"));
}

// Numbers lose their fraction towards zero, but text must be whole: 12.9 gives 12 while "4.5" is
// refused. 1e30 does not fit 64 bits.
TEST(JsonValue, WholeNumbers) {
  EXPECT_EQ(whole_number(json(nullptr)), 0);
  EXPECT_EQ(whole_number(json(12.9)), 12);
  EXPECT_EQ(whole_number(json(-3.5)), -3);
  EXPECT_EQ(whole_number(json(" 42 ")), 42);
  EXPECT_EQ(whole_number(json(6000000000LL)), 6000000000LL);
  EXPECT_EQ(whole_number(json("6000000000")), 6000000000LL);
  for (const json& bad : {json("4.5"), json("x"), json(""), json(true), json::array(), json(1e30)}) {
    EXPECT_FALSE(whole_number(bad).has_value()) << bad.dump();
  }
}

}  // namespace
}  // namespace carrowind
