/*
 * Checks the expansion of a leading tilde and the conversion of UTF-8 text to a path and back. The
 * tilde rules take the platform as an argument, so both variants run on any system, while the
 * round trip follows the system of the build.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

// "~//Games" guards against joining home with "/Games", which std::filesystem would treat as
// absolute and let replace home.
TEST(ExpandUser, OnlyALeadingTildeOfTheUserIsExpanded) {
  const std::filesystem::path home = "/home/player";
  struct Case {
    const char* input;
    std::filesystem::path expected;
  };
  for (const Case& c :
       {Case{"~", home}, Case{"~/Games/Orvek", home / "Games" / "Orvek"}, Case{"~//Games", home / "Games"},
        Case{"~other/Games", "~other/Games"}, Case{"/srv/~/x", "/srv/~/x"}, Case{"Games/~", "Games/~"}}) {
    EXPECT_EQ(expand_user(c.input, home, Platform::other), c.expected) << c.input;
    EXPECT_EQ(expand_user(c.input, home, Platform::windows), c.expected) << c.input;
  }
}

// Elsewhere a backslash is an ordinary character, so "~\Games" is one file name.
TEST(ExpandUser, ABackslashSeparatesOnWindowsOnly) {
  const std::filesystem::path home = "/home/player";
  EXPECT_EQ(expand_user("~\\Games", home, Platform::windows), home / "Games");
  EXPECT_EQ(expand_user("~\\Games", home, Platform::other), "~\\Games");
}

TEST(PathText, RoundTripsUtf8InTheSystemsForm) {
#ifdef _WIN32
  const std::string text = "C:\\Games\\\xC3\x89t\xC3\xA9\\\xE6\xB8\xB8\xE6\x88\x8F";
  EXPECT_EQ(native_path_text(path_from_utf8("C:/Games/\xC3\x89t\xC3\xA9/\xE6\xB8\xB8\xE6\x88\x8F")), text);
#else
  const std::string text = "/tmp/\xC3\x89t\xC3\xA9/\xE6\xB8\xB8\xE6\x88\x8F";
#endif
  EXPECT_EQ(native_path_text(path_from_utf8(text)), text);
}

}  // namespace
}  // namespace carrowind
