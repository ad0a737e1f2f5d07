/*
 * Checks how version texts are parsed, ranked and compared for an update. The parsing tests settle
 * which texts are accepted and how they are split, including very long ones, and hold the parser
 * against a regular expression. The ranking tests build on that: they compare whole versions, then
 * single prerelease identifiers, then the yes-or-no question of whether a version is newer, where
 * an unreadable current version is tolerated but an unreadable candidate is not.
 */
#include "self_update/semver.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace carrowind {
namespace {

// Numbers stay text, so 30 digits survive where an integer would overflow. Empty identifiers are
// allowed: "-." holds two of them, one on each side of the dot. In "1.2.3--" the first hyphen
// starts the prerelease and the second is its content. Build data after the plus is not part of
// the prerelease.
TEST(ParseSemver, AcceptedForms) {
  const SemanticVersion plain = parse_semver(" 1.2.3 ");
  EXPECT_EQ(plain.major, "1");
  EXPECT_EQ(plain.patch, "3");
  EXPECT_TRUE(plain.prerelease.empty());
  EXPECT_EQ(parse_semver("1.2.3-a..b").prerelease, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(parse_semver("1.2.3-.").prerelease, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(parse_semver("1.2.3--").prerelease, (std::vector<std::string>{"-"}));
  EXPECT_EQ(parse_semver("1.2.3-rc.01+build.7").prerelease, (std::vector<std::string>{"rc", "01"}));
  EXPECT_EQ(parse_semver("123456789012345678901234567890.0.0").major, "123456789012345678901234567890");
}

TEST(ParseSemver, RefusedForms) {
  for (const char* bad : {"v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-a_b", "1.2.3+a+b",
                          "-1.2.3", "", " ", "1.2.3 -a"}) {
    try {
      parse_semver(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const DataError& error) {
      // The message repeats the text as it was given, untrimmed, as the case of a single space
      // shows.
      EXPECT_EQ(std::string(error.what()), std::string("Invalid semantic version: ") + bad);
    }
  }
}

// A host may serve a version of any length; the regular expression once used here recursed per
// character and overflowed the stack on texts like these.
TEST(ParseSemver, VersionsOfAnyLength) {
  const std::string digits(300000, '7');
  const std::string prerelease(300000, 'a');
  EXPECT_EQ(parse_semver(digits + ".0.0").major, digits);
  EXPECT_EQ(parse_semver("1.0.0-" + prerelease + "+" + prerelease).prerelease, std::vector<std::string>{prerelease});
  EXPECT_EQ(compare_versions("1.0.0-" + prerelease, "1.0.0"), -1);
  // The longer identifier starts with the whole of the shorter one, so the comparison has to reach
  // the very end to find the difference.
  EXPECT_TRUE(is_newer_version("1.0.0-" + prerelease + "b", "1.0.0-" + prerelease));
  // The forbidden character comes last, so the parser goes through the long text before it
  // refuses.
  EXPECT_THROW(parse_semver("1.0.0-" + prerelease + "_"), DataError);
  EXPECT_THROW(parse_semver(digits), DataError);
}

// The parser reads the grammar of SEMVER_PATTERN, the pattern itself is its reference.
TEST(ParseSemver, AgreesWithThePattern) {
  const std::regex pattern(SEMVER_PATTERN);
  for (const char* text :
       {"0.0.0",       "1.2.3",     "10.20.30", "1.2.3-0",        "1.2.3-a.b-c", "1.2.3+x",      "1.2.3-.+.",
        "1.2.3-+x",    "1.2.3+x+y", "1.2.3+",   "00.1.2",         "1.2.3.",      "1..3",         ".1.2.3",
        "1.2.3-a+b.c", "1.2.3 4",   "1.2.3\n",  "1.2.3-\xC3\xA9", "1.2.3-a b",   "9.9.9-99+99.-"}) {
    // parse_semver trims its input, so the pattern must see trimmed text as well; otherwise
    // "1.2.3" with a line break would count as a disagreement.
    const bool matches = std::regex_match(std::string(trim(text)), pattern);
    bool parses = true;
    try {
      parse_semver(text);
    } catch (const DataError&) {
      parses = false;
    }
    EXPECT_EQ(parses, matches) << text;
  }
}

// Each neighbour is compared both ways. The steps show that a longer list of identifiers beats its
// own beginning, a word beats a number, 11 beats 2 by value, and a release beats its prereleases.
TEST(CompareVersions, PrecedenceChainAndEqualities) {
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(compare_versions(chain[i], chain[i + 1]), -1) << chain[i];
    EXPECT_EQ(compare_versions(chain[i + 1], chain[i]), 1) << chain[i];
  }
  // Leading zeros and build data do not affect rank. Words compare by character code, so "Z" (90)
  // is below "a" (97). An empty identifier counts as a word: above the number 1, below "b". The
  // 20-digit major versions are too large for 64 bits and still differ in their last digit.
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

// An unreadable current version ranks below 0.0.0 but not below 0.0.0-dev, so a finished release
// is offered to such a build while 0.0.0-dev and 0.0.0-alpha are not.
TEST(IsNewerVersion, FallsBackForAnUnparsableCurrentVersion) {
  EXPECT_TRUE(is_newer_version("0.1.21", "0.1.20"));
  EXPECT_FALSE(is_newer_version("0.1.20", "0.1.20+other"));
  EXPECT_FALSE(is_newer_version("0.1.19", "0.1.20"));
  EXPECT_TRUE(is_newer_version("0.0.0", "not a version"));
  EXPECT_TRUE(is_newer_version("0.0.0-rc", "0.0.0-dev"));
  EXPECT_FALSE(is_newer_version("0.0.0-dev", "garbage"));
  EXPECT_FALSE(is_newer_version("0.0.0-alpha", "garbage"));
  // The candidate has to parse whatever the current version is; the fallback must not hide a bad
  // version from the host.
  for (const char* current : {"1.0.0", "garbage"}) {
    try {
      is_newer_version("2.0", current);
      ADD_FAILURE() << current;
    } catch (const DataError& error) {
      EXPECT_STREQ(error.what(), "Invalid semantic version: 2.0");
    }
  }
}

}  // namespace
}  // namespace carrowind
