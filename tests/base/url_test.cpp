/*
 * Runs resolve_url, url_path_of and uri_encoded over inputs with their exact expected output. The
 * first joins references to a base, while the other two percent-encode plain text and differ in
 * which characters they leave alone.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

// The normal and abnormal examples of RFC 3986, section 5.4.
TEST(ResolveUrl, Rfc3986Examples) {
  // A relative path replaces what follows the base path's last slash: "../../g" becomes
  // "/b/c/../../g" and then "/g". Dot segments count in the path only, so "g?y/../x" keeps its
  // query as written. "http:g" stays as it is because a reference with a scheme is absolute, even
  // when the scheme is the base's.
  const char* base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> examples[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : examples) {
    EXPECT_EQ(resolve_url(base, reference), expected) << reference;
  }
}

// A base without a path still needs a slash between the port and the reference. In the second case
// "manifest.json" is dropped from the base before joining.
TEST(ResolveUrl, BaseWithoutPathAndWithPort) {
  EXPECT_EQ(resolve_url("https://host:8443", "g/m.json"), "https://host:8443/g/m.json");
  EXPECT_EQ(resolve_url("https://host:8443/game/latest/manifest.json", "windows/manifest.json"),
            "https://host:8443/game/latest/windows/manifest.json");
}

// The input is a file name, not a URL, so a "%" is encoded as "%25" even where it might look like
// an escape. Slashes stay as separators, but a backslash is encoded like other characters that a
// path segment cannot hold.
TEST(UrlPathOf, FileNamesBecomePathSegments) {
  const std::pair<const char*, const char*> cases[] = {
      {"Paks/data.pak", "Paks/data.pak"},
      {"Sounds/C#.ogg", "Sounds/C%23.ogg"},
      {"100%.pak", "100%25.pak"},
      {"a?b.pak", "a%3Fb.pak"},
      {"50% off [v2].pak", "50%25%20off%20%5Bv2%5D.pak"},
      {"it's(1)+=&;,!$*@:~-_.pak", "it's(1)+=&;,!$*@:~-_.pak"},
      {"Paks/Caf\xC3\xA9.pak", "Paks/Caf%C3%A9.pak"},
      {"a\\b\"c<>^`{|}", "a%5Cb%22c%3C%3E%5E%60%7B%7C%7D"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(url_path_of(path), expected) << path;
  }
}

// Object keys and query values as AWS Signature Version 4 signs them: only RFC 3986's unreserved
// characters stay, so that the URL sent is the one signed.
TEST(UriEncoded, OnlyUnreservedCharactersStay) {
  // The punctuation is the same that url_path_of leaves alone; here only "~-_." survive. With true
  // the slashes stay as well.
  EXPECT_EQ(uri_encoded("game/releases/1.0/files/it's(1)+=&;,!$*@:~-_.pak", true),
            "game/releases/1.0/files/it%27s%281%29%2B%3D%26%3B%2C%21%24%2A%40%3A~-_.pak");
  EXPECT_EQ(uri_encoded("Paks/Caf\xC3\xA9 1%.pak", true), "Paks/Caf%C3%A9%201%25.pak");
  // With false a slash is data and becomes "%2F".
  EXPECT_EQ(uri_encoded("game/releases/", false), "game%2Freleases%2F");
}

}  // namespace
}  // namespace carrowind
