// carrowind-publish refuses builds the launcher could not install as they are.
#include "publish.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <stdexcept>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "signing/signed_document.hpp"
#include "bucket.hpp"
#include "options.hpp"
#include "sizes.hpp"
#include "upload_progress.hpp"
#include "support/publisher_key.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::publish {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Every test gets a fixture object of its own, so `site` and `build` are new folders for each
// test, and whatever several publishes within one test leave behind is what they find in each
// other's way.
class PublishTest : public ::testing::Test {
 protected:
  // The build folder is the caller's choice, but the site is always the fixture's, so releases
  // made here add to one site. The platform is fixed to "windows" whatever system runs the test,
  // which is why the expected paths name it. The site URL ends in a slash, while the expected
  // addresses have a single slash there.
  GameRelease release_of(const std::filesystem::path& build_dir) {
    GameRelease release;
    release.build_dir = build_dir;
    release.platform = "windows";
    release.release_version = "1.0.0";
    release.site_dir = site.path();
    release.site_url = "https://cdn.example/";
    return release;
  }
  TempDir site;
  TempDir build;
};

TEST_F(PublishTest, WritesThePlatformAndRootManifests) {
  write_text(build.path() / "Orvek.exe", "game");
  // The space in the name is deliberate: it has to become `%20` in an address, which a plain name
  // like Orvek.exe does not exercise.
  write_text(build.path() / "Paks" / "a b.pak", "ab");
  GameRelease release = release_of(build.path());
  release.executable = "Orvek.exe";
  const PublishedRelease published = publish_game(release);
  EXPECT_EQ(published.files, 2);
  EXPECT_EQ(published.root_manifest_url, "https://cdn.example/game/latest/manifest.json");
  const auto platform = parse_json_document(read_text(published.platform_manifest));
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ((*platform)["baseUrl"], "https://cdn.example/game/releases/1.0.0/windows/files");
  EXPECT_EQ((*platform)["executable"], "Orvek.exe");
  EXPECT_EQ((*platform)["files"][0]["path"], "Orvek.exe");
  EXPECT_EQ((*platform)["files"][0]["size"], 4);
  // A plain name is reached by joining `baseUrl` and `path`, so it carries no `url`. Only the name
  // that has to be encoded gets one, written out in full.
  EXPECT_FALSE((*platform)["files"][0].contains("url"));
  EXPECT_EQ((*platform)["files"][1]["url"], "https://cdn.example/game/releases/1.0.0/windows/files/Paks/a%20b.pak");

  // Publishing the same version for a second platform must add to the root, not replace it. Both
  // publishes write the root at the same place, so the path kept from the first one now reads the
  // merged document with both platforms.
  release.platform = "linux";
  publish_game(release);
  const auto root = parse_json_document(read_text(published.root_manifest));
  EXPECT_EQ((*root)["releaseVersion"], "1.0.0");
  EXPECT_EQ((*root)["platforms"].size(), 2U);
  EXPECT_EQ((*root)["platforms"]["windows"]["manifestUrl"],
            "https://cdn.example/game/releases/1.0.0/windows/manifest.json");
}

// A root manifest names every platform of its release or is not written: the platforms are staged
// one by one and go live together, signed, each pinned by its manifest's size and SHA-256.
TEST_F(PublishTest, PlatformsGoLiveTogetherAndNoneIsDropped) {
  TempDir keys;
  const testing::PublisherKey key(keys.path());
  write_text(build.path() / "Orvek.exe", "game");
  GameRelease release = release_of(build.path());
  release.signing.keys = {key.private_key_file};
  const std::filesystem::path root_file = site.path() / "game/latest/manifest.json";
  // Reads the root from disk at each call, so that a comparison sees what the last publish wrote,
  // and opens it with the public half of the key that signed it.
  const auto live = [&] {
    const auto document = nlohmann::json::parse(read_text(root_file));
    return open_signed_document(document, std::vector{key.public_key}, "root");
  };
  // Staging windows writes its platform manifest but no root, so nothing is live yet. The linux
  // publish, not staged, then writes a root naming both platforms.
  release.stage = true;
  publish_game(release);
  EXPECT_FALSE(std::filesystem::exists(root_file));
  release.platform = "linux";
  release.stage = false;
  publish_game(release);
  SignedContent root = live();
  EXPECT_GE(root.sequence, 1700000000);  // the clock's seconds at least
  EXPECT_EQ(root.channel, "prod");
  ASSERT_EQ(root.content["platforms"].size(), 2U);
  // The root pins the exact bytes of this file. Rewriting a platform manifest after its root, even
  // with other whitespace only, would break the size and the hash recorded there.
  const std::string windows_manifest = read_text(site.path() / "game/releases/1.0.0/windows/manifest.json");
  EXPECT_EQ(root.content["platforms"]["windows"]["size"], windows_manifest.size());
  EXPECT_EQ(root.content["platforms"]["windows"]["sha256"], sha256_hex(windows_manifest));
  // Readers without keys see the same release in the root's own members.
  EXPECT_EQ(nlohmann::json::parse(read_text(root_file))["platforms"], root.content["platforms"]);

  // The next release for one platform alone would leave the other's players without a release.
  release.release_version = "1.1.0";
  // The platform is still linux here and the live root offers windows too, so going live would
  // drop windows. The equal sequence afterwards shows that the refusal came before the root was
  // touched.
  EXPECT_THROW(publish_game(release), DataError);
  EXPECT_EQ(live().sequence, root.sequence);
  const std::int64_t first = root.sequence;
  // The same release is now completed in the other order, linux staged and windows last: which
  // platform comes last does not matter, only that the others were staged before it.
  release.stage = true;
  publish_game(release);
  release.platform = "windows";
  release.stage = false;
  publish_game(release);
  root = live();
  EXPECT_EQ(root.content["releaseVersion"], "1.1.0");
  EXPECT_EQ(root.content["platforms"].size(), 2U);
  // Both publishes can fall within the same second, so a sequence taken from the clock alone could
  // repeat. It has to be strictly higher than the live one.
  EXPECT_GT(root.sequence, first);

  // Re-signed where the key is: the same release, a higher sequence, a later expiry.
  Signing longer{{key.private_key_file}, std::chrono::hours(24 * 90)};
  EXPECT_GT(sign_document(root_file, longer), root.sequence);
  const SignedContent resigned = live();
  EXPECT_EQ(resigned.content["platforms"], root.content["platforms"]);
  // The new signature lasts 90 days, so a gain of more than 59 days holds only while the default
  // lifetime of a signature stays below about 31 days.
  EXPECT_GT(resigned.expires, root.expires + std::chrono::hours(24 * 59));
  EXPECT_THROW(sign_document(build.path() / "Orvek.exe", longer), DataError);
}

TEST(PublishOptions, ACommandTakesOnlyItsOwnOptions) {
  const std::set<std::string> takes = {"build", "platform", "stage", "signing-key"};
  // The arguments are taken by value, so putting the command's name in front leaves the caller's
  // list alone. The third parameter of `parse_options` names the options that may be repeated, the
  // fourth those without a value.
  const auto parse = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "game");
    return parse_options(arguments, takes, {"build", "platform"}, {"stage"});
  };
  // `--stage` stands before another option on purpose: if it took a value, it would swallow the
  // second `--build` and "b" would be left over. Repeated values keep the order in which they were
  // given.
  const Options options =
      parse({"--build", "a", "--platform", "linux", "--stage", "--build", "b", "--platform", "mac"});
  EXPECT_EQ(options.all("build"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(options.has("stage"));
  EXPECT_FALSE(options.has("signing-key"));
  for (const auto& [arguments, refusal] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--frobnicate", "1"}, "--frobnicate is not an option of game"},
           {{"--expires", "30"}, "--expires is not an option of game"},
           {{"--signing-key", "a", "--signing-key", "b"}, "--signing-key is given twice"},
           {{"--signing-key"}, "--signing-key wants a value"},
           {{"linux"}, "unexpected argument linux"},
       }) {
    try {
      parse(arguments);
      ADD_FAILURE() << refusal;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), refusal);
    }
  }
}

TEST_F(PublishTest, RefusesWhatTheLauncherWouldNotInstallAsItIs) {
#ifndef _WIN32
  // Names and links a build folder can hold only on the systems that have them.
  TempDir outside;
  write_text(outside.path() / "secret.txt", "x");
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
      {"backslash", [](const auto& dir) { write_text(dir / "a\\b.txt", "x"); }},
      {"letter case",
       [](const auto& dir) {
         // These are two files only where the file system tells upper from lower case. The pair
         // would fall on one file for a player whose system does not.
         write_text(dir / "Data.pak", "x");
         write_text(dir / "data.pak", "y");
       }},
      {"blank end", [](const auto& dir) { write_text(dir / "name.txt ", "x"); }},
      {"drive letter", [](const auto& dir) { write_text(dir / "C:" / "x.txt", "x"); }},
      {"link out",
       [&](const auto& dir) { std::filesystem::create_symlink(outside.path() / "secret.txt", dir / "s.txt"); }},
      {"folder link", [&](const auto& dir) { std::filesystem::create_directory_symlink(outside.path(), dir / "d"); }},
  };
  for (const auto& [name, make] : cases) {
    // A new folder for each case, so that one case's bad name cannot be the reason the next one is
    // refused.
    TempDir bad;
    make(bad.path());
    EXPECT_THROW(publish_game(release_of(bad.path())), DataError) << name;
  }
#endif
  GameRelease release = release_of(build.path());
  // The version becomes a folder name under `game/releases`, where "../" would lead out of that
  // folder.
  release.release_version = "../1.0";
  EXPECT_THROW(publish_game(release), DataError);
}

#ifndef _WIN32
TEST_F(PublishTest, FollowsALinkThatStaysInsideTheBuild) {
  write_text(build.path() / "real.txt", "content");
  std::filesystem::create_symlink(build.path() / "real.txt", build.path() / "alias.txt");
  // The link counts as a file of its own beside its target, hence 2. It is written as an absolute
  // path, like the refused link above, so what decides is where a link leads.
  EXPECT_EQ(publish_game(release_of(build.path())).files, 2);
  EXPECT_EQ(read_text(site.path() / "game/releases/1.0.0/windows/files/alias.txt"), "content");
}
#endif

TEST_F(PublishTest, WritesALauncherManifestTheLauncherAccepts) {
  write_text(build.path() / "Carrowind-0.2.0.AppImage", "launcher build");
  write_text(build.path() / "Carrowind-0.2.0-setup.exe", "installer");
  LauncherRelease release;
  release.version = "0.2.0";
  release.site_dir = site.path();
  release.site_url = "https://cdn.example";
  release.builds = {{build.path() / "Carrowind-0.2.0.AppImage", "linux", "x64"},
                    {build.path() / "Carrowind-0.2.0-setup.exe", "windows", "x64", "installer", true}};
  const PublishedLauncher published = publish_launcher(release);
  EXPECT_EQ(published.manifest_url, "https://cdn.example/launcher/latest/launcher-manifest.json");
  // The manifest is read back with the launcher's own parser instead of by its JSON members, so
  // the publisher and the launcher cannot drift apart in format unnoticed.
  const auto manifest = LauncherUpdateManifest::from_dict(nlohmann::json::parse(read_text(published.manifest)));
  EXPECT_EQ(manifest.version, "0.2.0");
  EXPECT_EQ(manifest.tag, "v0.2.0");
  ASSERT_EQ(manifest.artifacts.size(), 2U);
  EXPECT_EQ(manifest.artifacts[0].url, "https://cdn.example/launcher/releases/0.2.0/Carrowind-0.2.0.AppImage");
  EXPECT_EQ(manifest.artifacts[0].size, 14);
  EXPECT_TRUE(manifest.artifacts[1].primary);
  EXPECT_EQ(read_text(site.path() / "launcher/releases/0.2.0/Carrowind-0.2.0-setup.exe"), "installer");

  // Signed with the publisher's key, every build carries a signature the launcher accepts.
  release.signing.keys = {testing::PublisherKey(build.path() / "key").private_key_file};
  const auto signed_manifest =
      LauncherUpdateManifest::from_dict(nlohmann::json::parse(read_text(publish_launcher(release).manifest)));
  ASSERT_TRUE(signed_manifest.artifacts[0].signature.has_value());
  EXPECT_EQ(signed_manifest.artifacts[0].signature->size(), 88U);
  // The signed publish wrote its manifest over the first one, so the earlier path now holds the
  // signed text, which must not contain the private key.
  EXPECT_EQ(read_text(published.manifest).find("PRIVATE"), std::string::npos);

  release.builds[0].kind = "Installer";
  EXPECT_THROW(publish_launcher(release), DataError);
  // The refused kind is replaced first, leaving the version, with two numbers instead of three, as
  // the thing to refuse.
  release.builds[0].kind = "portable";
  release.version = "0.2";
  EXPECT_THROW(publish_launcher(release), DataError);
}

// In a log (a CI job) a line for each object as it is done; on a terminal one line, rewritten in
// place, with the objects and bytes done of the total.
TEST(UploadProgress, ALineAnObjectInALogOneLineOnATerminal) {
  std::ostringstream log;
  UploadProgress to_log(&log, false);
  to_log.begin(2, 300);
  to_log.sent(100);
  to_log.done("game/a.pak", 100, UploadProgress::Outcome::uploaded);
  to_log.done("game/b.pak", 200, UploadProgress::Outcome::copied);
  to_log.end();
  // The whole text is compared, so `begin`, `sent` and `end` must write nothing to a log.
  EXPECT_EQ(log.str(), "uploaded game/a.pak (100 B)\ncopied in the bucket game/b.pak (200 B)\n");

  std::ostringstream terminal;
  UploadProgress on_terminal(&terminal, true);
  on_terminal.begin(2, 300);
  on_terminal.sent(100);
  on_terminal.done("game/a.pak", 100, UploadProgress::Outcome::uploaded);
  on_terminal.done("game/b.pak", 200, UploadProgress::Outcome::unchanged);
  on_terminal.end();
  const std::string shown = terminal.str();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  // The text after the last carriage return is the final state of the line. The 100 bytes sent and
  // the 200 of the unchanged object make 300: an upload is not counted again when it is done, and
  // an object that needed no sending still counts. What follows the last comma is left out of the
  // comparison.
  EXPECT_TRUE(shown.substr(shown.rfind('\r')).starts_with("\r2/2 files, 300 B of 300 B, ")) << shown;
}

// The publisher names its units of 1024 as such, as storage bills and dashboards do.
TEST(UploadProgress, SizesNameTheirBinaryUnits) {
  // 1023 is the last size shown in bytes, and 1536 / 1024 gives 1.5. The last value is widened
  // before the shift, since shifting a 32-bit int by 40 is undefined.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KiB"}, {442348877, "421.9 MiB"}, {std::int64_t{5} << 40, "5.0 TiB"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
}

// Where an s3:// site and the environment lead, and what is refused before any request.
TEST(BucketSite, LocationAndAccessFromTheEnvironment) {
  EXPECT_FALSE(bucket_location("/srv/download").has_value());
  const BucketLocation location = bucket_location("s3://games/carrowind/live/").value();
  EXPECT_EQ(location.bucket, "games");
  EXPECT_EQ(location.prefix, "carrowind/live");
  EXPECT_THROW(bucket_location("s3://Games"), std::invalid_argument);

  // Builds a variable lookup from a map, so that AWS settings on the machine running the test have
  // no influence. The map is captured by copy because the returned lambda outlives the parameter.
  const auto environment = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      const auto found = values.find(name);
      return found == values.end() ? std::nullopt : std::optional(found->second);
    };
  };
  const std::map<std::string, std::string> keys = {{"AWS_ACCESS_KEY_ID", "id"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
  const auto with = [&](std::map<std::string, std::string> more) {
    // `insert` keeps entries that are already there, so a case could bring credentials of its own
    // and they would win over these.
    more.insert(keys.begin(), keys.end());
    return environment(more);
  };
  const BucketAccess amazon = bucket_access("games", with({{"AWS_DEFAULT_REGION", "eu-west-1"}}));
  EXPECT_EQ(amazon.endpoint, "https://s3.eu-west-1.amazonaws.com");
  EXPECT_FALSE(amazon.path_style);
  // An endpoint of one's own needs no region: the signature falls back to us-east-1. It also loses
  // its trailing slash and turns on path style, unlike Amazon's endpoint.
  const BucketAccess local = bucket_access("games", with({{"AWS_ENDPOINT_URL", "http://localhost:7480/"}}));
  EXPECT_EQ(local.endpoint, "http://localhost:7480");
  EXPECT_TRUE(local.path_style);
  EXPECT_EQ(local.signature.region, "us-east-1");

  struct Refused {
    const char* name;
    std::map<std::string, std::string> variables;
    bool with_keys;
    const char* line;
  };
  const Refused refused[] = {
      {"no credentials",
       {{"AWS_ENDPOINT_URL", "https://s3.example"}},
       false,
       "Set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY to publish to s3://games"},
      {"no region for Amazon's endpoint",
       {},
       true,
       "Set AWS_REGION (or AWS_DEFAULT_REGION) to the region of s3://games, or AWS_ENDPOINT_URL to the service's "
       "endpoint"},
      {"plain HTTP across a network",
       {{"AWS_ENDPOINT_URL", "http://10.0.0.5:7480"}},
       true,
       "A plain http:// endpoint is taken only on this machine (127.0.0.1, ::1, localhost): anywhere else the "
       "requests would cross the network in the clear"},
      {"an endpoint with a path",
       {{"AWS_ENDPOINT_URL", "https://s3.example/games"}},
       true,
       "AWS_ENDPOINT_URL must name a host and port only: https://s3.example/games"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    try {
      // Both branches end in a lambda made by `environment`, so they have the same type, which the
      // conditional operator needs here.
      bucket_access("games", r.with_keys ? with(r.variables) : environment(r.variables));
      ADD_FAILURE() << "taken";
    } catch (const DataError& error) {
      // The full message is compared, so rewording a refusal in `bucket_access` means changing the
      // table as well.
      EXPECT_EQ(std::string(error.what()), r.line);
    }
  }
}

}  // namespace
}  // namespace carrowind::publish
