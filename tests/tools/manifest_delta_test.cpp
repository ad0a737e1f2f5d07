// A platform manifest as the lines that changed since the live one: what the publisher writes, the
// launcher makes into the new manifest byte for byte, and refuses anything else.
#include "manifest_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"
#include "update/manifest_delta.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::publish {
namespace {

using testing::TempDir;
using testing::write_text;

// A manifest as the publisher writes it, of `count` entries, the `changed` ones of other bytes.
std::string manifest_of(int first, int count, const std::vector<int>& changed = {}) {
  std::string text = "{\n  \"version\": \"1\",\n  \"files\": [\n";
  for (int i = first; i < first + count; ++i) {
    const bool other = std::find(changed.begin(), changed.end(), i) != changed.end();
    text += std::string(i == first ? "" : ",\n") + "    {\n      \"path\": \"Data/f-" + std::to_string(i) +
            "\",\n      \"size\": " + std::to_string(other ? 2 * i : i) + ",\n      \"sha256\": \"" +
            sha256_hex(std::to_string(i) + (other ? "x" : "")) + "\"\n    }";
  }
  return text + "\n  ]\n}";
}

// What the launcher makes of `earlier` with `delta`.
std::string applied(const std::string& earlier, const std::string& delta) {
  TempDir folder;
  write_text(folder.path() / "earlier", earlier);
  write_text(folder.path() / "delta", delta);
  const FileReader earlier_text(folder.path() / "earlier");
  const FileReader delta_text(folder.path() / "delta");
  std::string made;
  apply_manifest_delta(earlier_text, sha256_hex(earlier), delta_text, [&](std::string_view piece) { made += piece; });
  return made;
}

TEST(ManifestDelta, GivesTheNewManifestByteForByte) {
  const std::string old_text = manifest_of(0, 3000);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a few entries changed", manifest_of(0, 3000, {0, 7, 1500, 2999})},
      {"entries added at either end", manifest_of(0, 3100)},
      {"entries gone at the start", manifest_of(40, 2960)},
      {"entries added and changed", manifest_of(0, 3050, {3, 4, 5, 6, 7, 8, 9, 10})},
      {"lines of other breaks and letters beyond ASCII",
       manifest_of(0, 3000, {12}) + "\r\n  \"note\": \"\xC3\xA9t\xC3\xA9\"\r\n"},
      {"a member put in before every entry", "{\"baseUrl\": \"https://cdn\",\n" + old_text.substr(2)},
  };
  for (const auto& [what, new_text] : cases) {
    const std::optional<std::string> delta = manifest_delta(old_text, new_text);
    ASSERT_TRUE(delta.has_value()) << what;
    EXPECT_LT(delta->size(), new_text.size() / 10) << what;
    EXPECT_EQ(applied(old_text, *delta), new_text) << what;
  }
  // A release that changes every entry is fetched whole.
  std::vector<int> every;
  for (int i = 0; i < 3000; ++i) {
    every.push_back(i);
  }
  EXPECT_FALSE(manifest_delta(old_text, manifest_of(0, 3000, every)).has_value());
  // So is one whose lines the launcher would not read, and a text that is not UTF-8.
  EXPECT_FALSE(manifest_delta(old_text, old_text + std::string(MANIFEST_DELTA_LINE_BYTES, ' ')).has_value());
  EXPECT_FALSE(manifest_delta(old_text, manifest_of(0, 3000, {5}) + "\xFF").has_value());
}

TEST(ManifestDelta, ADeltaOfAnotherManifestOrOfAnotherFormIsRefused) {
  const std::string old_text = manifest_of(0, 300);
  const std::string delta = manifest_delta(old_text, manifest_of(0, 300, {10, 20})).value();
  const std::string header = delta.substr(0, delta.find('\n') + 1);
  const std::string edits = delta.substr(header.size());
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"of another manifest", manifest_delta(manifest_of(1, 300), manifest_of(0, 300)).value()},
      {"of another format", "{\"format\": \"carrowind-manifest-delta 2\"}\n" + edits},
      {"empty", ""},
      {"an edit out of order", header + "[200,1]\n[100,1]\n"},
      {"an edit past the end", header + "[100000,0,\"x\"]\n"},
      {"lines removed past the end", header + "[10,100000]\n"},
      {"an edit of another form", header + "[10,1,5]\n"},
      {"a line that is no JSON", header + "[10,1,\"x\"\n"},
  };
  for (const auto& [what, text] : damaged) {
    EXPECT_THROW(applied(old_text, text), DataError) << what;
  }
}

}  // namespace
}  // namespace carrowind::publish
