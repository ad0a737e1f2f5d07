// carrowind-publish refuses builds the launcher could not install as they are.
#include "publish.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "signing/signed_document.hpp"
#include "options.hpp"
#include "support/publisher_key.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::publish {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

class PublishTest : public ::testing::Test {
 protected:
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
  EXPECT_FALSE((*platform)["files"][0].contains("url"));
  EXPECT_EQ((*platform)["files"][1]["url"], "https://cdn.example/game/releases/1.0.0/windows/files/Paks/a%20b.pak");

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
  const auto live = [&] {
    const auto document = nlohmann::json::parse(read_text(root_file));
    return open_signed_document(document, std::vector{key.public_key}, "root");
  };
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
  const std::string windows_manifest = read_text(site.path() / "game/releases/1.0.0/windows/manifest.json");
  EXPECT_EQ(root.content["platforms"]["windows"]["size"], windows_manifest.size());
  EXPECT_EQ(root.content["platforms"]["windows"]["sha256"], sha256_hex(windows_manifest));
  // Readers without keys see the same release in the root's own members.
  EXPECT_EQ(nlohmann::json::parse(read_text(root_file))["platforms"], root.content["platforms"]);

  // The next release for one platform alone would leave the other's players without a release.
  release.release_version = "1.1.0";
  EXPECT_THROW(publish_game(release), DataError);
  EXPECT_EQ(live().sequence, root.sequence);
  const std::int64_t first = root.sequence;
  release.stage = true;
  publish_game(release);
  release.platform = "windows";
  release.stage = false;
  publish_game(release);
  root = live();
  EXPECT_EQ(root.content["releaseVersion"], "1.1.0");
  EXPECT_EQ(root.content["platforms"].size(), 2U);
  EXPECT_GT(root.sequence, first);

  // Re-signed where the key is: the same release, a higher sequence, a later expiry.
  Signing longer{{key.private_key_file}, std::chrono::hours(24 * 90)};
  EXPECT_GT(sign_document(root_file, longer), root.sequence);
  const SignedContent resigned = live();
  EXPECT_EQ(resigned.content["platforms"], root.content["platforms"]);
  EXPECT_GT(resigned.expires, root.expires + std::chrono::hours(24 * 59));
  EXPECT_THROW(sign_document(build.path() / "Orvek.exe", longer), DataError);
}

TEST(PublishOptions, ACommandTakesOnlyItsOwnOptions) {
  const std::set<std::string> takes = {"build", "platform", "stage", "signing-key"};
  const auto parse = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "game");
    return parse_options(arguments, takes, {"build", "platform"}, {"stage"});
  };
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
    TempDir bad;
    make(bad.path());
    EXPECT_THROW(publish_game(release_of(bad.path())), DataError) << name;
  }
#endif
  GameRelease release = release_of(build.path());
  release.release_version = "../1.0";
  EXPECT_THROW(publish_game(release), DataError);
}

#ifndef _WIN32
TEST_F(PublishTest, FollowsALinkThatStaysInsideTheBuild) {
  write_text(build.path() / "real.txt", "content");
  std::filesystem::create_symlink(build.path() / "real.txt", build.path() / "alias.txt");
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
  EXPECT_EQ(read_text(published.manifest).find("PRIVATE"), std::string::npos);

  release.builds[0].kind = "Installer";
  EXPECT_THROW(publish_launcher(release), DataError);
  release.builds[0].kind = "portable";
  release.version = "0.2";
  EXPECT_THROW(publish_launcher(release), DataError);
}

}  // namespace
}  // namespace carrowind::publish
