/*
 * Feeds JSON documents built in memory to LauncherUpdateManifest::from_dict and checks what it
 * reads or how it refuses. Two builders produce a valid artifact entry and a valid manifest around
 * it, and each test passes only the fields it wants changed. One test covers cleaning up values
 * and filling in defaults, the other pairs faulty documents with the exact message expected.
 */
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "self_update/launcher_update_manifest.hpp"

namespace carrowind {
namespace {

using nlohmann::json;

// Lower case on purpose: it is also what a hash given as 64 capital A's must become after reading.
const std::string HASH(64, 'a');

json artifact(json changes = json::object()) {
  json entry = {{"os", "linux"},      {"arch", "x64"}, {"url", "https://h/l.tar.gz"},
                {"file", "l.tar.gz"}, {"size", 10},    {"sha256", HASH}};
  for (const auto& [key, value] : changes.items()) {
    // The marker text removes a field. A null cannot do that job, because it is stored as a null
    // value, and some cases below need a field that is present but null.
    if (value == "<absent>") {
      entry.erase(key);
    } else {
      entry[key] = value;
    }
  }
  return entry;
}

// The changes are applied last, so one for "artifacts" replaces the second parameter; that is how
// a case below puts a string where the array belongs.
json manifest(json changes = json::object(), json artifacts = json::array({artifact()})) {
  json document = {
      {"version", "0.2.0"}, {"tag", "v0.2.0"}, {"generatedAt", "2026-12-01T10:00:00Z"}, {"artifacts", artifacts}};
  for (const auto& [key, value] : changes.items()) {
    if (value == "<absent>") {
      document.erase(key);
    } else {
      document[key] = value;
    }
  }
  return document;
}

TEST(LauncherManifest, ReadsAndNormalises) {
  // The first entry sets the optional fields and the second leaves them out, which shows the
  // defaults "portable" and false. Spaces are trimmed from the versions and the hash, and the hash
  // is put in lower case. A null releaseNotesUrl counts as absent, unlike the empty string refused
  // in the next test.
  const auto read = LauncherUpdateManifest::from_dict(manifest(
      {{"version", " 0.2.0 "}, {"releaseNotesUrl", nullptr}, {"minimumSupportedVersion", " 0.1.0 "}},
      json::array({artifact({{"sha256", "  " + std::string(64, 'A') + " "}, {"kind", "installer"}, {"primary", true}}),
                   artifact()})));
  EXPECT_EQ(read.version, "0.2.0");
  EXPECT_EQ(read.minimum_supported_version, "0.1.0");
  EXPECT_FALSE(read.release_notes_url.has_value());
  ASSERT_EQ(read.artifacts.size(), 2U);
  EXPECT_EQ(read.artifacts[0].sha256, HASH);
  EXPECT_EQ(read.artifacts[0].kind, "installer");
  EXPECT_TRUE(read.artifacts[0].primary);
  EXPECT_EQ(read.artifacts[1].kind, "portable");
  EXPECT_FALSE(read.artifacts[1].primary);
}

TEST(LauncherManifest, ValidationOrderAndMessages) {
  // Rows with two faults fix the order of checks: version before tag, size before os, arch before
  // url. A required text of the wrong type, such as the tag 5, is reported as missing, while a
  // wrong optional field is reported as invalid. For kind and primary, null is invalid and does
  // not bring the default. The row with two artifacts shows that entries after the first are
  // checked too.
  const std::pair<json, const char*> cases[] = {
      {json::array(), "Launcher update manifest is not a JSON object"},
      {manifest({{"version", "  "}, {"tag", "<absent>"}}), "Launcher update manifest is missing version"},
      {manifest({{"tag", 5}}), "Launcher update manifest is missing tag"},
      {manifest({{"generatedAt", "<absent>"}}), "Launcher update manifest is missing generatedAt"},
      {manifest({}, json::array()), "Launcher update manifest does not contain artifacts"},
      {manifest({{"artifacts", "x"}}), "Launcher update manifest does not contain artifacts"},
      {manifest({}, json::array({"x"})), "Launcher manifest artifact is not a JSON object"},
      {manifest({}, json::array({artifact({{"size", 12.5}, {"os", "<absent>"}})})),
       "Launcher manifest artifact has invalid size"},
      {manifest({}, json::array({artifact({{"size", -1}})})), "Launcher manifest artifact has invalid size"},
      {manifest({}, json::array({artifact({{"size", "10"}})})), "Launcher manifest artifact has invalid size"},
      {manifest({}, json::array({artifact({{"size", nullptr}})})), "Launcher manifest artifact has invalid size"},
      {manifest({}, json::array({artifact({{"sha256", " "}})})), "Launcher update manifest is missing sha256"},
      {manifest({}, json::array({artifact({{"sha256", "abc"}})})), "Launcher manifest artifact has invalid sha256"},
      {manifest({}, json::array({artifact({{"kind", "Installer"}})})), "Launcher manifest artifact has invalid kind"},
      {manifest({}, json::array({artifact({{"kind", nullptr}})})), "Launcher manifest artifact has invalid kind"},
      {manifest({}, json::array({artifact({{"primary", nullptr}})})), "Launcher manifest artifact has invalid primary"},
      {manifest({}, json::array({artifact({{"arch", "<absent>"}, {"url", "<absent>"}})})),
       "Launcher update manifest is missing arch"},
      {manifest({}, json::array({artifact(), artifact({{"file", ""}})})), "Launcher update manifest is missing file"},
      {manifest({{"minimumSupportedVersion", 3}}), "Launcher update manifest has invalid minimumSupportedVersion"},
      {manifest({{"releaseNotesUrl", ""}}), "Launcher update manifest has invalid releaseNotesUrl"},
  };
  for (const auto& [document, message] : cases) {
    try {
      LauncherUpdateManifest::from_dict(document);
      ADD_FAILURE() << "accepted " << document.dump();
    } catch (const DataError& error) {
      EXPECT_STREQ(error.what(), message) << document.dump();
    }
  }
}

}  // namespace
}  // namespace carrowind
