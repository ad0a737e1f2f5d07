/*
 * Pins how version text is parsed, ordered and judged newer, through results and exact error
 * texts. The tests go from which forms parsing accepts or refuses, to precedence checked in both
 * directions, to the newer-than question with its fallback for a current version that does not
 * parse.
 */
#include "semver.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"

namespace carrowind {
namespace {

TEST(ParseSemver, AcceptedForms) {
  const SemanticVersion plain = parse_semver(" 1.2.3 ");
  EXPECT_EQ(plain.major, "1");
  EXPECT_EQ(plain.patch, "3");
  EXPECT_TRUE(plain.prerelease.empty());
  // Empty identifiers between dots are kept as entries, so "a..b" gives three of them and a lone
  // dot gives two.
  EXPECT_EQ(parse_semver("1.2.3-a..b").prerelease, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(parse_semver("1.2.3-.").prerelease, (std::vector<std::string>{"", ""}));
  // Only the first hyphen separates; the second one is already the identifier.
  EXPECT_EQ(parse_semver("1.2.3--").prerelease, (std::vector<std::string>{"-"}));
  EXPECT_EQ(parse_semver("1.2.3-rc.01+build.7").prerelease, (std::vector<std::string>{"rc", "01"}));
  // Thirty digits exceed a 64-bit integer, so the number has to stay text.
  EXPECT_EQ(parse_semver("123456789012345678901234567890.0.0").major, "123456789012345678901234567890");
}

TEST(ParseSemver, RefusedForms) {
  for (const char* bad : {"v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-a_b",
                          "1.2.3+a+b", "-1.2.3", "", " ", "1.2.3 -a"}) {
    try {
      parse_semver(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ValueError& error) {
      // The message repeats the input untrimmed, so the input of one blank keeps its blank.
      EXPECT_EQ(std::string(error.what()), std::string("Invalid semantic version: ") + bad);
    }
  }
}

TEST(CompareVersions, PrecedenceChainAndEqualities) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(compare_versions(chain[i], chain[i + 1]), -1) << chain[i];
    EXPECT_EQ(compare_versions(chain[i + 1], chain[i]), 1) << chain[i];
  }
  // An empty identifier ranks above a number but below a letter: "a..b" wins against "a.1.b" and
  // loses against "a.b.b".
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.1.20", "0.1.3", 1},
      {"1.0.0-01", "1.0.0-1", 0},
      {"1.0.0+x", "1.0.0+y", 0},
      {"1.0.0-Z", "1.0.0-a", -1},
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"1.0.0-a..b", "1.0.0-a.1.b", 1},
      {"1.0.0-a..b", "1.0.0-a.b.b", -1},
      {"99999999999999999999.0.0", "99999999999999999998.9.9", 1},
      {"1.0.0-99999999999999999999999", "1.0.0-100", 1},
  };
  for (const auto& [left, right, expected] : cases) {
    EXPECT_EQ(compare_versions(left, right), expected) << left << " vs " << right;
  }
  EXPECT_EQ(compare_prerelease_identifier("", ""), 0);
  EXPECT_EQ(compare_prerelease_identifier("", "5"), 1);
  EXPECT_EQ(compare_prerelease_identifier("", "a"), -1);
}

TEST(IsNewerVersion, FallsBackForAnUnparsableCurrentVersion) {
  EXPECT_TRUE(is_newer_version("0.1.21", "0.1.20"));
  EXPECT_FALSE(is_newer_version("0.1.20", "0.1.20+other"));
  EXPECT_FALSE(is_newer_version("0.1.19", "0.1.20"));
  // An unparsable current version acts like 0.0.0-dev here: 0.0.0 is newer, 0.0.0-dev is equal and
  // so not newer, and 0.0.0-alpha is lower.
  EXPECT_TRUE(is_newer_version("0.0.0", "not a version"));
  EXPECT_TRUE(is_newer_version("0.0.0-rc", "0.0.0-dev"));
  EXPECT_FALSE(is_newer_version("0.0.0-dev", "garbage"));
  EXPECT_FALSE(is_newer_version("0.0.0-alpha", "garbage"));
  // The offered version has no such fallback: "2.0" throws whether or not the current version
  // parses.
  for (const char* current : {"1.0.0", "garbage"}) {
    try {
      is_newer_version("2.0", current);
      ADD_FAILURE() << current;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "Invalid semantic version: 2.0");
    }
  }
}

}  // namespace
}  // namespace carrowind
