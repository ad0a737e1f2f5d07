// Reading manifests and following the root manifest to the platform's manifest: the rules that
// need no server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "update/manifest.hpp"
#include "update/manifest_text.hpp"
#include "update/root_manifest.hpp"
#include "support/failure.hpp"

namespace carrowind {
namespace {

using nlohmann::json;
using testing::failure_of;

// Pins how loosely from_dict reads members. An empty object still gives a usable manifest, then
// one document mixes text, numbers, fractions and null to show each conversion, and the last lines
// take the cases that turn on a single member.
TEST(ManifestFromDict, ReadsMembersWithDefaults) {
  const Manifest empty = Manifest::from_dict(json::object());
  EXPECT_EQ(empty.version, "0");
  EXPECT_TRUE(empty.files.empty());
  // A missing member counts as available, whereas an explicit null further down does not, so
  // absence and null must stay distinct here.
  EXPECT_TRUE(empty.available);
  EXPECT_EQ(empty.base_url.get(), std::nullopt);
  EXPECT_EQ(empty.release_version, std::nullopt);
  EXPECT_FALSE(empty.executable.has_value());

  // The odd types are deliberate: version 7 becomes the text "7", size "3" becomes 3, size 1.5
  // loses its fraction and becomes 1, and a null size becomes 0. The unknown member "other" is
  // ignored at this level, although an unknown member inside a file entry is refused.
  const Manifest m = Manifest::from_dict(json::parse(R"({
      "version": 7, "baseUrl": "https://h/files", "releaseVersion": "x", "gitHash": "abc",
      "channel": "dev", "platform": "linux", "available": "no", "executable": "Orvek.bin",
      "files": [{"path": "a", "size": "3", "sha256": "d", "url": "https://h/a"},
                {"path": "b", "size": 1.5, "sha256": 5, "url": ""}, {"path": "c", "size": null, "sha256": "e"}],
      "other": true})"));
  EXPECT_EQ(m.version, "7");
  EXPECT_EQ(m.base_url.get(), "https://h/files");
  EXPECT_EQ(m.release_version, "x");
  EXPECT_EQ(m.git_hash, "abc");
  EXPECT_EQ(m.channel, "dev");
  EXPECT_EQ(m.platform, "linux");
  EXPECT_EQ(m.executable->get(), "Orvek.bin");
  // The text "no" is not empty and so counts as true; nothing reads its meaning. Only the kind and
  // emptiness of the value matter, as null shows below.
  EXPECT_TRUE(m.available);
  // An assertion, because the lines below index three entries and must not run on a shorter list.
  ASSERT_EQ(m.files.size(), 3U);
  EXPECT_EQ(m.files[0].path.get(), "a");
  EXPECT_EQ(m.files[0].size.get(), 3);
  EXPECT_EQ(m.files[0].sha256.text(), "d");
  EXPECT_EQ(m.files[0].url.get(), "https://h/a");
  EXPECT_EQ(m.files[1].size.get(), 1);
  // A digest that is not text, here the number 5, does not fail the reading; it is kept as a
  // digest without text.
  EXPECT_FALSE(m.files[1].sha256.has_text());
  // An empty url reads the same as the absent one in the third entry: both give no value.
  EXPECT_EQ(m.files[1].url.get(), std::nullopt);
  EXPECT_EQ(m.files[2].size.get(), 0);
  EXPECT_EQ(m.files[2].url.get(), std::nullopt);
  EXPECT_FALSE(Manifest::from_dict(json::parse(R"({"available": null})")).available);
  // A platform given as a number becomes text, as version does, and an empty gitHash is the same
  // as none.
  EXPECT_EQ(Manifest::from_dict(json::parse(R"({"platform": 5, "gitHash": ""})")).platform, "5");
  EXPECT_EQ(Manifest::from_dict(json::parse(R"({"gitHash": ""})")).git_hash, std::nullopt);
}

// Digests are kept in 32 bytes when written as publishers write them; any other text is kept as
// written and matches no file, as before.
TEST(ManifestFromDict, DigestsReadBackAsWrittenAndMatchOnlyTheirFile) {
  const std::string lower = sha256_hex("abc");
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // Each row gives a written value, whether it counts as text, what it reads back as, and whether
  // it matches the file. The upper-case digest names the same bytes yet must not match, and
  // dropping one character leaves 63, which is no full digest. The last two rows both read back as
  // empty text, so only has_text tells an empty string from the number 5.
  const struct {
    json value;
    bool has_text;
    std::string text;
    bool matches_abc;
  } cases[] = {{lower, true, lower, true},
               {upper, true, upper, false},
               {lower.substr(1), true, lower.substr(1), false},
               {"", true, "", false},
               {5, false, "", false}};
  for (const auto& c : cases) {
    // The extra pair of braces makes "files" a list holding one object. Without it the entry
    // itself would be the value of "files" and be refused as not a list.
    const Manifest m = Manifest::from_dict({{"files", {{{"path", "a"}, {"size", 3}, {"sha256", c.value}}}}});
    const WrittenDigest& digest = m.files.at(0).sha256;
    EXPECT_EQ(digest.has_text(), c.has_text) << c.value;
    EXPECT_EQ(digest.text(), c.text) << c.value;
    EXPECT_EQ(digest.matches(lower), c.matches_abc) << c.value;
    // Copying an entry must carry its digest over unchanged, whether it is held as bytes or as the
    // written text.
    EXPECT_EQ(digest, ManifestFile(m.files[0]).sha256) << c.value;
  }
}

// Reading checks only which members an entry has; a value the launcher cannot use fails where
// the update uses it, with the same text as ever.
TEST(ManifestFromDict, UnusableValuesFailWhereTheyAreUsed) {
  // This call must succeed although nearly every value in it is bad: all members that an entry
  // needs are there, and their values are looked at only by the get() calls below.
  const Manifest m = Manifest::from_dict(json::parse(R"({
      "baseUrl": 7, "executable": ["Orvek.bin"],
      "files": [{"path": "a", "size": "x", "sha256": "d"}, {"path": "b", "size": -2, "sha256": "d"},
                {"path": 9, "size": 1, "sha256": "d", "url": {"u": 1}}]})"));
  // The size failures name the entry's path, so a size has to know which file it belongs to even
  // when read on its own.
  EXPECT_EQ(failure_of([&] { m.files[0].size.get(); }), "Manifest size of a is not a whole number: x");
  EXPECT_EQ(failure_of([&] { m.files[1].size.get(); }), "Manifest size of b is negative: -2");
  EXPECT_EQ(failure_of([&] { m.files[2].path.get(); }), "Unsafe manifest path: 9");
  // A value of the wrong kind is quoted in the message as compact JSON, so the object appears
  // without spaces.
  EXPECT_EQ(failure_of([&] { m.files[2].url.get(); }), "File URL is not a text: {\"u\":1}");
  EXPECT_EQ(failure_of([&] { m.base_url.get(); }), "Manifest baseUrl is not a text: 7");
  EXPECT_EQ(failure_of([&] { m.executable->get(); }), "Unsafe manifest path: [\"Orvek.bin\"]");
}

TEST(ManifestFromDict, RefusesMalformedFileEntries) {
  // Entries are numbered from 1 in the messages. In the last row "files" occurs twice and the
  // later list wins: its second entry, 7, is reported as entry 2. Had the first list still
  // counted, its first entry would have failed sooner for lacking sha256.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"files": null})", "Manifest files must be a list"},
      {R"({"files": {}})", "Manifest files must be a list"},
      {R"({"files": ["a"]})", "Manifest file entry 1 is not an object"},
      {R"({"files": [{"path": "a", "size": 1}]})", "Manifest file entry 1 lacks sha256"},
      {R"({"files": [{"path": "a", "size": 1, "sha256": "x"}, {"path": "b", "size": 1, "sha256": "x", "mode": 1}]})",
       "Manifest file entry 2 has an unexpected member \"mode\""},
      {R"([])", "Platform manifest is not a JSON object"},
      {R"({"files": [{"path": "a", "size": 1}, 5], "files": [{"path": "a", "size": 1, "sha256": "x"}, 7]})",
       "Manifest file entry 2 is not an object"},
  };
  for (const auto& [document, message] : cases) {
    EXPECT_EQ(failure_of([&] { Manifest::from_dict(json::parse(document)); }), message) << document;
    // The same message must come from the streamed reading, whichever of the two calls raises it,
    // so both stand inside the lambda.
    EXPECT_EQ(failure_of([&] {
                ManifestText read = read_manifest_text(document);
                Manifest::from_dict(read.document, std::move(read.entries));
              }),
              message)
        << document;
  }
}

// Read as it arrives, entry by entry, a manifest is what it is read whole, with the entries'
// JSON values and the members no manifest has left behind.
TEST(ManifestText, IsReadAsTheWholeDocumentIs) {
  const std::string text = R"({
      "version": 3, "baseUrl": "https://h/files", "note": {"long": [1, 2, 3]},
      "files": [{"path": "a", "size": 1, "sha256": "x"}, {"path": "b", "size": 2, "sha256": "y", "url": "u"}],
      "blockIndexes": {"a": {"url": "a.idx", "size": 40, "sha256": "i"}, "b": 5, "c": {"url": "", "size": 1,
                       "sha256": "j"}, "a": {"url": "a2.idx", "size": 41, "sha256": "k"}}})";
  ManifestText read = read_manifest_text(text);
  EXPECT_FALSE(read.document.contains("note"));
  // The list stays in the document, emptied, while its entries travel separately in read.entries;
  // from_dict needs both halves to build the manifest.
  EXPECT_TRUE(read.document.at("files").empty());
  const Manifest streamed = Manifest::from_dict(read.document, std::move(read.entries));
  const Manifest whole = Manifest::from_dict(json::parse(text));
  for (const Manifest* m : {&streamed, &whole}) {
    EXPECT_EQ(m->version, "3");
    ASSERT_EQ(m->files.size(), 2U);
    EXPECT_EQ(m->files[1].path.get(), "b");
    EXPECT_EQ(m->files[1].url.get(), "u");
    // Of four members one survives: "b" is not an object and "c" has an empty url, so both are
    // dropped without failing the manifest, and the second "a" replaces the first, giving a2.idx
    // with size 41.
    ASSERT_EQ(m->block_indexes.size(), 1U);
    EXPECT_EQ(m->block_indexes.at("a").url, "a2.idx");
    EXPECT_EQ(m->block_indexes.at("a").size, 41);
  }
}

// Entries as publishers write them become records without their JSON values; any other entry must
// still read exactly as it does from the whole document, failures and all.
TEST(ManifestText, ReadsEveryKindOfEntryAsTheWholeDocumentDoes) {
  const std::string digest = sha256_hex("x");
  // The kinds cover a full digest and a short one, members in another order, repeated members,
  // nested values, sizes that are text, negative, boolean or the largest unsigned 64-bit number,
  // missing and unknown members, and entries that are not objects. The unknown member comes both
  // first and last, since a streaming reader meets it before or after the ones it needs.
  const std::string entries[] = {
      R"({"path": "a", "size": 1, "sha256": ")" + digest + R"("})",
      R"({"sha256": "x", "url": "u", "size": 1, "path": "a"})",
      R"({"path": "a", "size": 1, "sha256": "x", "url": ""})",
      R"({"path": "a", "path": "b", "size": 1, "sha256": "x"})",
      R"({"path": "a", "size": 1, "sha256": "x", "size": 2})",
      R"({"path": ["a"], "size": 1.5, "sha256": 7, "url": {"u": [1]}})",
      R"({"path": "a", "size": "12", "sha256": null, "url": 5})",
      R"({"path": "a", "size": -1, "sha256": "x"})",
      R"({"path": "a", "size": 18446744073709551615, "sha256": "x"})",
      R"({"path": "a", "size": true, "sha256": "x"})",
      R"({"path": "a", "sha256": "x"})",
      R"({"path": "a", "size": 1, "sha256": "x", "mode": {"x": 1}})",
      R"({"zz": 1, "path": "a", "size": 1, "sha256": "x", "mode": 1})",
      R"({})",
      R"([{"path": "a", "size": 1, "sha256": "x"}])",
      R"("a")",
  };
  // A value as the launcher uses it, or its failure.
  const auto read_as = [](const auto& get) {
    // The prefixes keep a value apart from a failure with the same text. Catching here lets one
    // bad member be recorded while the rest of its entry is still compared. Only DataError is
    // expected; any other exception fails the test.
    try {
      return "value " + get();
    } catch (const DataError& error) {
      return "failure " + std::string(error.what());
    }
  };
  for (const std::string& entry : entries) {
    // The entry between two ordinary ones, so that what it leaves behind would show in the next.
    const std::string text = R"({"files": [{"path": "first", "size": 1, "sha256": "x"}, )" + entry +
                             R"(, {"path": "last", "size": 2, "sha256": "y", "url": "l"}]})";
    // Turns a reading into one text: a line for each file, or just the failure when the manifest
    // itself is refused, since then no file has been listed yet.
    const auto outcome = [&](const auto& read) {
      std::string said;
      try {
        const Manifest m = read();
        for (const ManifestFile& file : m.files) {
          said += read_as([&] { return file.path.get(); }) + " " +
                  read_as([&] { return std::to_string(file.size.get()); }) + " " + file.sha256.text() + " " +
                  read_as([&] { return file.url.get().value_or("(none)"); }) + "\n";
        }
      } catch (const DataError& error) {
        said += "failure " + std::string(error.what());
      }
      return said;
    };
    // The whole-document reading supplies the expected text, so the two readers are held to each
    // other and no separate table of outcomes has to be kept in step.
    EXPECT_EQ(outcome([&] {
                ManifestText read = read_manifest_text(text);
                return Manifest::from_dict(read.document, std::move(read.entries));
              }),
              outcome([&] { return Manifest::from_dict(json::parse(text)); }))
        << entry;
  }
}

// The members are tried in the order releaseVersion, latestVersion, version. Empty text, null and
// false are passed over, but the first value that is not empty decides: "   " is chosen, trims to
// nothing and fails even though latestVersion holds 1.2.0, and the number 5 fails for not being
// text.
TEST(RootReleaseVersion, FirstNonEmptyMemberMustBeText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"releaseVersion": " 1.4.0 "})", "1.4.0"},
      {R"({"releaseVersion": "", "latestVersion": "1.2.0"})", "1.2.0"},
      {R"({"releaseVersion": null, "latestVersion": false, "version": "0.9"})", "0.9"},
      {R"({"releaseVersion": "   ", "latestVersion": "1.2.0"})", "Root manifest does not provide releaseVersion"},
      {R"({"releaseVersion": 5})", "Root manifest does not provide releaseVersion"},
      {R"({"latestVersion": ""})", "Root manifest does not provide releaseVersion"},
      {R"({})", "Root manifest does not provide releaseVersion"},
  };
  for (const auto& [document, expected] : cases) {
    // Holds either the version or the failure's message, so one column of the table serves both
    // outcomes.
    std::string result;
    try {
      result = root_release_version(json::parse(document));
    } catch (const DataError& error) {
      result = error.what();
    }
    EXPECT_EQ(result, expected) << document;
  }
}

// Follows the choice of entry, then of its address, then the joining to a base. An empty entry
// counts as no entry, while one with only a note counts as unavailable. A manifestUrl that is not
// empty wins over path, so one of blanks fails instead of falling back to path.
TEST(PlatformManifestUrl, ChoosesAndResolvesTheEntry) {
  const std::string root_url = "https://h/game/latest/manifest.json";
  const std::pair<const char*, const char*> cases[] = {
      {R"({"platforms": {"linux": {"path": "linux/manifest.json"}}})", "https://h/game/latest/linux/manifest.json"},
      {R"({"baseUrl": "https://cdn/builds/123", "platforms": {"linux": {"path": "linux/m.json"}}})",
       "https://cdn/builds/123/linux/m.json"},
      {R"({"baseUrl": " https://cdn/builds/123/// ", "platforms": {"linux": {"path": "linux/m.json"}}})",
       "https://cdn/builds/123/linux/m.json"},
      {R"({"baseUrl": "https://cdn/builds/123", "platforms": {"linux": {"path": "/abs/m.json"}}})",
       "https://cdn/abs/m.json"},
      {R"({"baseUrl": "  ", "platforms": {"linux": {"path": "https://other/m.json"}}})", "https://other/m.json"},
      {R"({"platforms": {"linux": {"manifestUrl": "", "path": "p.json"}}})", "https://h/game/latest/p.json"},
      {R"({"platforms": {"linux": {"manifestUrl": "  https://x/m.json ", "path": "p.json"}}})", "https://x/m.json"},
      {R"({"platforms": {"linux": {"path": "p.json", "available": "no"}}})", "https://h/game/latest/p.json"},
      {R"({"platforms": []})", "Root manifest does not contain a platforms map"},
      {R"({})", "Root manifest does not contain a platforms map"},
      {R"({"platforms": {"Linux": {"path": "p.json"}}})",
       "Platform linux is not available in the distribution manifest"},
      {R"({"platforms": {"linux": {}}})", "Platform linux is not available in the distribution manifest"},
      {R"({"platforms": {"linux": "p.json"}})", "Platform linux is not available in the distribution manifest"},
      {R"({"platforms": {"linux": {"path": "p.json", "available": null}}})",
       "Platform linux is marked unavailable in the distribution manifest"},
      {R"({"platforms": {"linux": {"note": "soon"}}})",
       "Platform linux is marked unavailable in the distribution manifest"},
      {R"({"platforms": {"linux": {"manifestUrl": "   ", "path": "p.json"}}})",
       "Platform linux does not provide a manifest URL"},
      {R"({"platforms": {"linux": {"available": true}}})", "Platform linux does not provide a manifest URL"},
      {R"({"platforms": {"linux": {"path": 7}}})", "Platform linux does not provide a manifest URL"},
  };
  for (const auto& [document, expected] : cases) {
    std::string result;
    try {
      // The platform name is matched with its case, which is why the row that offers "Linux" is
      // refused.
      result = platform_manifest_url(root_url, json::parse(document), "linux");
    } catch (const DataError& error) {
      result = error.what();
    }
    EXPECT_EQ(result, expected) << document;
  }
}

TEST(CheckManifestAvailable, AvailabilityAndPlatform) {
  Manifest manifest;
  // A manifest that names no platform suits any client, and a default one is available.
  EXPECT_NO_THROW(check_manifest_available(manifest, "mac"));
  manifest.platform = "windows";
  EXPECT_EQ(failure_of([&] { check_manifest_available(manifest, "mac"); }),
            "Manifest platform windows does not match this client platform mac");
  manifest.available = false;
  // The client now asks for the platform the manifest names, so a mismatch cannot be the cause and
  // the failure comes from availability alone.
  EXPECT_EQ(failure_of([&] { check_manifest_available(manifest, "windows"); }),
            "Platform windows is marked unavailable");
}

}  // namespace
}  // namespace carrowind
