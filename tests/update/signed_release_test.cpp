// Signed releases against a real host over TLS: what someone who can write to the host or its CDN
// can try, and what a launcher built with the publisher's keys does about it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "self_update/launcher_update_checker.hpp"
#include "settings/config.hpp"
#include "signing/signed_document.hpp"
#include "update/patcher.hpp"
#include "publish.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/publisher_key.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::NginxServer;
using testing::PublisherKey;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Each test publishes into the folder that a TLS host serves, changes what lies there, then runs
// the updater, the launcher's checker or the publisher's check against it and compares the
// outcome. The root manifest stays at one URL whatever the version, so a later publish replaces
// what an earlier URL serves. The order of steps in a test therefore matters: a document to be
// replayed has to be read before the next publish, and a newer release has to be accepted before
// an older one can count as a step back. The fixture holds the host, the keys and the trust that
// the tests share.
class SignedReleaseTest : public ::testing::Test {
 public:
  // Publishes a release whose game program says `version`, signed with `keys`, and gives the
  // root manifest's URL.
  std::string publish(const std::string& version, std::vector<std::filesystem::path> signing_keys,
                      std::chrono::system_clock::duration valid_for = publish::DEFAULT_VALIDITY,
                      const std::string& channel = "prod") {
    // The callback puts the channel and the signing settings on the release. It moves
    // `signing_keys` out, so it can serve one call only. An empty key list gives an unsigned
    // release, and a negative `valid_for` one that has already expired.
    return testing::publish_files(server.root(), server.https_url(""), version,
                                  {{"Orvek.bin", "game " + version}, {"Paks/data.pak", "data of " + version}},
                                  std::nullopt, [&](publish::GameRelease& release) {
                                    release.channel = channel;
                                    release.signing = {std::move(signing_keys), valid_for};
                                  });
  }
  std::string publish(const std::string& version) { return publish(version, {key.private_key_file}); }

  // The same for every version, unlike platform_file(), which has a folder for each release: an
  // older platform manifest is still there after a newer publish.
  std::string root_url() const { return server.https_url("/game/latest/manifest.json"); }
  std::filesystem::path root_file() const { return server.root() / "game" / "latest" / "manifest.json"; }
  std::filesystem::path platform_file(const std::string& version) const {
    return server.root() / "game" / "releases" / version / platform_key() / "manifest.json";
  }
  // The ordered type keeps members in file order, so a test that writes the document back moves
  // nothing it did not mean to change.
  nlohmann::ordered_json read_json(const std::filesystem::path& file) const {
    return nlohmann::ordered_json::parse(read_text(file));
  }

  // Members are built in this order and the later ones use the earlier: the keys need their
  // folder, the client needs the host's CA file, and the trust needs both public keys. Moving one
  // up would read a member that is not built yet.
  NginxServer server;
  TempDir key_folder;
  const PublisherKey key{key_folder.path() / "in-use"};
  const PublisherKey backup{key_folder.path() / "backup"};
  // Left out of `trust` below, so its signatures are well formed but unknown to the launcher.
  const PublisherKey stranger{key_folder.path() / "stranger"};
  HttpClient http{{server.ca_file()}};
  // A signature by either of the two listed keys is enough. The channel named here is the one a
  // release's signed content must carry.
  const ReleaseTrust trust = release_trust("prod", key.public_key + "," + backup.public_key);
};

// One row of the table below: a change to the host and the text that must appear in the resulting
// error.
struct Attack {
  const char* name;
  // Changes what the host serves after release 1.0.0 was installed; `update` installs whatever
  // the host serves then, as the launcher would.
  std::function<void(SignedReleaseTest&, const std::function<void()>& update)> attack;
  std::string refusal;  // what the one line the update fails with says
};

TEST_F(SignedReleaseTest, RefusesWhatItsPublisherDidNotSign) {
  const std::string game = "Orvek.bin";
  const std::vector<Attack> attacks = {
      {"a file replaced, with its digest in the platform manifest",
       [](SignedReleaseTest& t, auto&) {
         t.publish("1.1.0");
         write_text(t.server.root() / "game/releases/1.1.0" / platform_key() / "files/Orvek.bin", "evil");
         auto manifest = t.read_json(t.platform_file("1.1.0"));
         // Digest and size (4 bytes for "evil") are made to agree with the replaced file, so the
         // platform manifest is consistent in itself. What still disagrees is the digest of that
         // manifest in the signed root.
         manifest["files"][0]["sha256"] = sha256_hex("evil");
         manifest["files"][0]["size"] = 4;
         write_text(t.platform_file("1.1.0"), manifest.dump());
       },
       "does not match its signed digest"},
      {"signed by a key it does not know",
       [](SignedReleaseTest& t, auto&) { t.publish("1.1.0", {t.stranger.private_key_file}); },
       "is not signed by its publisher"},
      {"one byte of the signed text changed",
       [](SignedReleaseTest& t, auto&) {
         t.publish("1.1.0");
         auto root = t.read_json(t.root_file());
         // The signed content is a string inside the root document, with the signatures beside it.
         // Editing within the string keeps both layers valid JSON, so the signature is what fails.
         std::string text = root["signed"];
         text.replace(text.find("1.1.0"), 5, "1.1.1");
         root["signed"] = text;
         write_text(t.root_file(), root.dump());
       },
       "is not signed by its publisher"},
      {"no signature", [](SignedReleaseTest& t, auto&) { t.publish("1.1.0", {}); }, "is not signed by its publisher"},
      {"an older release served again after a newer one",
       [](SignedReleaseTest& t, const std::function<void()>& update) {
         // Read before 1.1.0 replaces it. This root is correctly signed and still valid; without
         // the update() in between it would merely be the installed release served again, and be
         // accepted.
         const std::string older = read_text(t.root_file());
         t.publish("1.1.0");
         update();
         write_text(t.root_file(), older);
       },
       "Release 1.0.0 has sequence "},
      {"the same sequence with other contents",
       [](SignedReleaseTest& t, auto&) {
         // Signed again with the key in use, with only the expiry changed. Signature and expiry
         // both pass, so the refusal comes from a known sequence arriving with different contents.
         auto content = *signed_content_of(t.read_json(t.root_file()));
         content["expires"] = "2099-01-01T00:00:00Z";
         write_text(t.root_file(), write_signed_document(content, std::vector{t.key.private_key_file}));
       },
       "Release 1.0.0 has sequence "},
      {"expired",
       [](SignedReleaseTest& t, auto&) { t.publish("1.1.0", {t.key.private_key_file}, -std::chrono::hours(1)); },
       "Release 1.1.0 expired on "},
      {"another channel's release",
       [](SignedReleaseTest& t, auto&) {
         // The right key and a valid expiry: only the channel inside the signed content is wrong.
         t.publish("1.1.0", {t.key.private_key_file}, publish::DEFAULT_VALIDITY, "dev");
       },
       "Release 1.1.0 is for the dev channel, not prod"},
      {"another release's platform manifest",
       [](SignedReleaseTest& t, auto&) {
         // Both platform manifests are the publisher's own, but the root of 1.1.0 pins the digest
         // of its own one, not that of 1.0.0.
         const std::string older = read_text(t.platform_file("1.0.0"));
         t.publish("1.1.0");
         write_text(t.platform_file("1.1.0"), older);
       },
       "does not match its signed digest"},
      {"a platform manifest larger than its pin",
       [](SignedReleaseTest& t, auto&) {
         t.publish("1.1.0");
         // Trailing spaces leave the JSON's meaning as it was. The 8 MiB of padding (8 << 20 =
         // 8388608 bytes) makes the file far longer than the one that was pinned.
         write_text(t.platform_file("1.1.0"), read_text(t.platform_file("1.1.0")) + std::string(8 << 20, ' '));
       },
       "does not match its signed digest"},
      {"the signatures of another publish (a cache between host and player)",
       [](SignedReleaseTest& t, auto&) {
         const auto older = t.read_json(t.root_file());
         t.publish("1.1.0");
         auto root = t.read_json(t.root_file());
         // Text and signatures both come from the key in use, but from different publishes. A
         // signature covers one exact text, so the pair fails.
         root["signatures"] = older["signatures"];
         write_text(t.root_file(), root.dump());
       },
       "is not signed by its publisher"},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // Every case gets a new folder and a new Patcher, and publishing 1.0.0 again puts a good root
    // back over whatever the case before left on the host.
    TempDir install;
    Patcher patcher(install.path(), http);
    patcher.release_trust = trust;
    const std::string url = publish("1.0.0");
    patcher.update_from_distribution(url, platform_key());
    // The callback uses the same patcher that must refuse afterwards, so what it accepts here
    // counts in the final attempt.
    attack.attack(*this, [&] { patcher.update_from_distribution(url, platform_key()); });
    // Read after the change, not before, because a case may update in between: the replayed older
    // release leaves "game 1.1.0" here, while the cases that never call `update` leave "game
    // 1.0.0".
    const std::string installed = read_text(install.path() / game);
    try {
      patcher.update_from_distribution(url, platform_key());
      ADD_FAILURE() << "installed";
    } catch (const DataError& error) {
      EXPECT_NE(std::string(error.what()).find(attack.refusal), std::string::npos) << error.what();
    }
    // Nothing of the refused release reaches the install: the game plays as it was.
    EXPECT_EQ(read_text(install.path() / game), installed);
  }
}

// Compares whole messages where the table above looks for a part. One patcher goes through all the
// steps, so the releases it accepts on the way set the sequence that later ones are measured
// against.
TEST_F(SignedReleaseTest, TheRefusalsNameWhatFailed) {
  TempDir install;
  Patcher patcher(install.path(), http);
  patcher.release_trust = trust;
  const std::string url = publish("2.0.0", {});
  try {
    patcher.update_from_distribution(url, platform_key());
    ADD_FAILURE();
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()), "The release at " + url + " is not signed by its publisher");
  }
  publish("2.0.1", {key.private_key_file}, -std::chrono::seconds(1));
  // Taken from the served document, since the expiry depends on when the release was published.
  const auto expires = signed_content_of(read_json(root_file())).value()["expires"].get<std::string>();
  try {
    patcher.update_from_distribution(url, platform_key());
    ADD_FAILURE();
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Release 2.0.1 expired on " + expires + " and its publisher has not renewed it");
  }
  // Re-signed where the key is, the same release is taken without publishing its files again.
  publish::sign_document(root_file(), {{key.private_key_file}});
  EXPECT_EQ(patcher.update_from_distribution(url, platform_key()).release_version, "2.0.1");

  // Reads whatever root is on the host at the moment of the call, so each value has to be taken
  // before the next publish replaces it.
  const auto sequence = [&] {
    return std::to_string(signed_content_of(read_json(root_file()))->at("sequence").get<std::int64_t>());
  };
  publish("2.0.2");
  const auto older_root = read_text(root_file());
  const std::string older_sequence = sequence();
  publish("2.0.3");
  const std::string newer_sequence = sequence();
  // Accepting 2.0.3 is what makes 2.0.2 too old. The older root goes back on the host only after
  // this.
  patcher.update_from_distribution(url, platform_key());
  write_text(root_file(), older_root);
  try {
    patcher.update_from_distribution(url, platform_key());
    ADD_FAILURE();
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()), "Release 2.0.2 has sequence " + older_sequence + ", older than sequence " +
                                             newer_sequence + " accepted before");
  }

  // The publisher's check reads the release as such a launcher does.
  publish("2.0.4");
  const publish::VerifyReport report = publish::verify_distribution(url, platform_key(), http, trust);
  EXPECT_TRUE(report.problems.empty());
  // An unsigned release would leave this empty; value_or turns that into a failed comparison
  // instead of an exception.
  EXPECT_EQ(report.signed_release.value_or(""),
            "sequence " + sequence() + ", expires " +
                signed_content_of(read_json(root_file()))->at("expires").get<std::string>());
  // A genuine manifest of the wrong release. The check throws here and does not list it among the
  // report's problems.
  write_text(platform_file("2.0.4"), read_text(platform_file("2.0.3")));
  EXPECT_THROW(publish::verify_distribution(url, platform_key(), http, trust), DataError);
}

TEST_F(SignedReleaseTest, TheBackupKeyAndLaunchersWithoutKeys) {
  TempDir install;
  Patcher patcher(install.path(), http);
  patcher.release_trust = trust;
  // The key in use is lost: the publisher signs with the offline backup, which every launcher
  // already trusts.
  EXPECT_EQ(
      patcher.update_from_distribution(publish("3.0.0", {backup.private_key_file}), platform_key()).release_version,
      "3.0.0");
  EXPECT_EQ(read_text(install.path() / "Orvek.bin"), "game 3.0.0");
  // The signed root pins the platform manifest: the copy kept from this update needs no request.
  std::filesystem::remove(platform_file("3.0.0"));
  // Both files already match, hence 2 skipped. The manifest was just removed from the host, so an
  // update that asked for it again could not succeed.
  EXPECT_EQ(patcher.update_from_distribution(root_url(), platform_key()).files_skipped, 2);

  // A launcher built without keys reads a signed release as any other.
  TempDir plain_install;
  // No `release_trust` is set on this one. Its folder is empty, so both files of the release are
  // downloaded.
  Patcher plain(plain_install.path(), http);
  EXPECT_EQ(plain.update_from_distribution(publish("3.0.1"), platform_key()).files_downloaded, 2);
  EXPECT_EQ(read_text(plain_install.path() / "Paks" / "data.pak"), "data of 3.0.1");
}

// The launcher update manifest is signed the same way: an older, expired, unsigned or other
// signed document is refused.
TEST_F(SignedReleaseTest, TheLauncherUpdateManifestLikewise) {
  TempDir build;
  write_text(build.path() / "launcher.bin", "launcher build");
  // Each call replaces the manifest at the same place, so the URL and path from the first publish
  // hold for all later ones.
  const auto publish_launcher = [&](const std::string& version, std::vector<std::filesystem::path> signing_keys,
                                    std::chrono::system_clock::duration valid_for = publish::DEFAULT_VALIDITY) {
    publish::LauncherRelease release;
    release.version = version;
    release.site_dir = server.root();
    release.site_url = server.https_url("");
    release.builds = {{build.path() / "launcher.bin", "linux", "x64"}};
    release.signing = {std::move(signing_keys), valid_for};
    return publish::publish_launcher(release);
  };
  TempDir state;
  LauncherUpdateChecker checker(http, key.public_key);
  // Set before the first fetch, and in the test's own folder, so that the sequences compared below
  // come from this test alone.
  checker.accepted_releases = state.path() / "accepted-releases.json";
  const auto published = publish_launcher("0.2.0", {key.private_key_file});
  const std::string url = published.manifest_url;
  const std::string older = read_text(published.manifest);
  EXPECT_EQ(checker.fetch_manifest(url).version, "0.2.0");
  publish_launcher("0.3.0", {key.private_key_file});
  // This fetch has to succeed first: having accepted 0.3.0 is what makes the saved 0.2.0 manifest
  // an older one.
  EXPECT_EQ(checker.fetch_manifest(url).version, "0.3.0");

  // These run one after another against the same checker, each overwriting what the last one
  // served. None is accepted, so 0.3.0 stays the newest accepted release throughout and 0.4.0 can
  // be published three times.
  const std::vector<std::pair<std::function<void()>, std::string>> refused = {
      {[&] { write_text(published.manifest, older); }, ", older than sequence "},
      {[&] { publish_launcher("0.4.0", {key.private_key_file}, -std::chrono::hours(1)); }, " expired on "},
      {[&] { publish_launcher("0.4.0", {}); },
       "The launcher update manifest at " + url + " is not signed by its publisher"},
      {[&] { publish_launcher("0.4.0", {stranger.private_key_file}); }, " is not signed by its publisher"},
      {[&] { write_text(published.manifest, read_text(root_file())); }, " is for the prod channel, not the launcher's"},
  };
  // Must come before the loop, whose last case serves this game release's root as the launcher
  // manifest. It is signed with the key the checker trusts, so the channel is what gives it away.
  publish("1.0.0");
  for (const auto& [serve, refusal] : refused) {
    serve();
    try {
      checker.fetch_manifest(url);
      ADD_FAILURE() << refusal;
    } catch (const DataError& error) {
      EXPECT_NE(std::string(error.what()).find(refusal), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace carrowind
