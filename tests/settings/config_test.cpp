/*
 * Checks how the launcher's settings are loaded from a JSON file in a home folder and written back
 * by the two setters. Loading is tolerant: a missing, malformed or mistyped value gives a default
 * instead of an error. The setters change the object in memory and rewrite the file, and the tests
 * compare that file's text exactly, so member order, indentation and escaping are part of what is
 * pinned. The last tests make reading or writing fail and check that the old file survives.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "support/native_text.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// GoogleTest builds a new fixture for each test, so a file stored by one test is not seen by the
// next. load() reads the disk anew on each call, which lets a test store, load, store again and
// reload within one home.
class ConfigTest : public ::testing::Test {
 protected:
  std::filesystem::path settings_file() const { return default_settings_path(home.path()); }
  void store(std::string_view json) { write_text(settings_file(), json); }
  Config load() const { return Config::load(home.path()); }

  TempDir home;
};

// One row of the precedence table: the file to load from and the channel and URL that must come
// out of it.
struct ChannelCase {
  const char* name;
  std::optional<std::string> settings;  // file content; nothing means no file
  std::string expected_channel;
  std::string expected_manifest_url;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing row by its name; without
// it the parameter would be printed as raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

// Only the braces are added, so the caller must pass complete JSON members with their own quotes
// and commas.
std::string with_members(const std::string& members) { return "{" + members + "}"; }

class ChannelPrecedence : public ConfigTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelPrecedence, ChoosesChannelAndManifestUrl) {
  const ChannelCase& c = GetParam();
  // A row without content leaves the file absent, which is a different case from a file with
  // unusable content.
  if (c.settings) {
    store(*c.settings);
  }
  const Config config = load();
  EXPECT_EQ(config.update_channel, c.expected_channel);
  EXPECT_EQ(config.manifest_url, c.expected_manifest_url);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelPrecedence,
    ::testing::Values(
        ChannelCase{"NoFile", std::nullopt, "dev", DEV_MANIFEST_URL},
        ChannelCase{"ProdAnyCaseWithBlanks",
                    with_members(R"("update_channel": " Prod\u00a0", "manifest_url": "https://x.example/m.json")"),
                    "prod", PROD_MANIFEST_URL},
        ChannelCase{"DevBeatsProdUrl",
                    with_members(R"("update_channel": "DEV", "manifest_url": ")" + PROD_MANIFEST_URL + "\""), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"UnknownChannelIgnoresCustomUrl",
                    with_members(R"("update_channel": "beta", "manifest_url": "https://x.example/m.json")"), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"ProdUrlWithTrailingSlashes", with_members(R"("manifest_url": ")" + PROD_MANIFEST_URL + "//\""),
                    "prod", PROD_MANIFEST_URL},
        ChannelCase{"LegacyDevUrl", with_members(R"("manifest_url": ")" + LEGACY_DEV_MANIFEST_URL + "/\""), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"EmptyChannelAndDevUrl",
                    with_members(R"("update_channel": " ", "manifest_url": ")" + DEV_MANIFEST_URL + "\""), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"CustomUrlTrimmed",
                    with_members(R"("update_channel": 7, "manifest_url": "  https://x.example/M.json/ ")"), "dev",
                    "https://x.example/M.json/"},
        ChannelCase{"UrlCaseMatters", with_members(R"("manifest_url": "HTTPS://)" + PROD_MANIFEST_URL.substr(8) + "\""),
                    "dev", "HTTPS://" + PROD_MANIFEST_URL.substr(8)},
        ChannelCase{"NonStringValues", with_members(R"("update_channel": null, "manifest_url": ["x"])"), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"ArrayFile", std::string(R"(["prod"])"), "dev", DEV_MANIFEST_URL},
        ChannelCase{"NullFile", std::string("null"), "dev", DEV_MANIFEST_URL},
        ChannelCase{"ByteOrderMark", std::string("\xEF\xBB\xBF{\"update_channel\": \"prod\"}"), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"InvalidUtf8", std::string("{\"update_channel\": \"prod\", \"x\": \"\xFF\"}"), "dev",
                    DEV_MANIFEST_URL},
        ChannelCase{"NotJson", std::string("{update_channel: prod}"), "dev", DEV_MANIFEST_URL},
        ChannelCase{"HandEditedWithLf", std::string("{\n  \"update_channel\": \"prod\"\n}\n"), "prod",
                    PROD_MANIFEST_URL},
        ChannelCase{"HandEditedWithCrLf", std::string("{\r\n  \"update_channel\": \"prod\"\r\n}"), "prod",
                    PROD_MANIFEST_URL},
        ChannelCase{"NestedTooDeeply",
                    R"({"update_channel": "prod", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                    "dev", DEV_MANIFEST_URL}),
    [](const ::testing::TestParamInfo<ChannelCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(ConfigTest, DefaultsWithoutSettingsFile) {
  const Config config = load();
  EXPECT_EQ(config.install_dir, home.path() / "Games" / "Orvek");
  EXPECT_EQ(config.settings_path, home.path() / ".carrowind-launcher" / "settings.json");
  EXPECT_EQ(config.launcher_manifest_url, DEFAULT_LAUNCHER_MANIFEST_URL);
  EXPECT_FALSE(config.game_executable_path.has_value());
  // With no explicit executable, the path is derived from the install folder and the platform's
  // file name.
  EXPECT_EQ(config.resolved_game_executable_path(), home.path() / "Games" / "Orvek" / platform_game_executable_name());
  // Loading must not create the file; only a setter writes it.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Path values are trimmed before the leading "~/" is replaced by the home folder, so "
// ~/Games/Test  " still expands.
TEST_F(ConfigTest, ReadsPathsWithTildeAndIgnoresBlankOrMistypedValues) {
  store(R"({"install_dir": "  ~/Games/Test  ", "game_executable_path": "~/bin/Orvek.bin",
            "launcher_manifest_url": " https://l.example/launcher.json "})");
  Config config = load();
  EXPECT_EQ(config.install_dir, home.path() / "Games" / "Test");
  EXPECT_EQ(config.resolved_game_executable_path(), home.path() / "bin" / "Orvek.bin");
  EXPECT_EQ(config.launcher_manifest_url, "https://l.example/launcher.json");

  // An empty string and a number both fall back to the default folder. "~someone-else/x" is a
  // usable string, but its tilde is not followed by a slash, so it stays as written and is not
  // placed under this home.
  for (const char* stored :
       {R"({"install_dir": ""})", R"({"install_dir": 42})", R"({"install_dir": "~someone-else/x"})"}) {
    store(stored);
    config = load();
    // Picks out the one row whose expected folder is not the default.
    const bool other_user = std::string_view(stored).find("someone") != std::string_view::npos;
    EXPECT_EQ(config.install_dir,
              other_user ? std::filesystem::path("~someone-else/x") : home.path() / "Games" / "Orvek")
        << stored;
  }
}

TEST_F(ConfigTest, ReadsTheBuildSettingsWithEmptyMeaningAbsent) {
  // These values are handed to the load call, not read from the settings file, and no file is
  // stored here. They are trimmed, and an empty string comes out as no value, so callers need to
  // test only for presence.
  BuildSettings build;
  build.firebase_api_key = "  AIzaKey  ";
  build.firebase_project_id = "";
  build.firebase_auth_domain = "demo.example";
  build.dev_bearer_token = "";
  const Config config = Config::load(home.path(), build);
  EXPECT_EQ(config.firebase_api_key, "AIzaKey");
  EXPECT_FALSE(config.firebase_project_id.has_value());
  EXPECT_EQ(config.firebase_auth_domain, "demo.example");
  EXPECT_FALSE(config.dev_bearer_token.has_value());
}

TEST(ChannelOperations, NormalizeAndLookUp) {
  // Every input gives a valid channel here: absent, empty and unknown values become dev, and case
  // and surrounding blanks do not matter.
  EXPECT_EQ(normalize_update_channel(std::nullopt), "dev");
  EXPECT_EQ(normalize_update_channel(""), "dev");
  EXPECT_EQ(normalize_update_channel(" PROD\t"), "prod");
  EXPECT_EQ(normalize_update_channel("beta"), "dev");
  EXPECT_EQ(update_channel_label("Prod"), "Prod");
  // The label functions normalize too, so an unknown key gets the dev label.
  EXPECT_EQ(update_channel_button_label("nonsense"), "DEVSERVER");
  EXPECT_EQ(update_channel_button_label("prod"), "PROD");
  EXPECT_EQ(manifest_url_for_channel("prod"), PROD_MANIFEST_URL);
  // The reverse lookup has no default. It returns nothing for an absent or foreign URL, which lets
  // a caller tell a custom URL from the dev one.
  EXPECT_EQ(update_channel_for_manifest_url(std::nullopt), std::nullopt);
  EXPECT_EQ(update_channel_for_manifest_url(" " + DEV_MANIFEST_URL + "/ "), "dev");
  EXPECT_EQ(update_channel_for_manifest_url("https://elsewhere.example/manifest.json"), std::nullopt);
  // Stops the test here if the size is wrong, since the next lines index both elements. The order
  // is pinned as well.
  ASSERT_EQ(update_channel_choices().size(), 2U);
  EXPECT_EQ(update_channel_choices()[0].key, "dev");
  EXPECT_EQ(update_channel_choices()[1].key, "prod");
}

TEST(PlatformNames, PerSystem) {
  EXPECT_EQ(platform_key(Platform::windows), "windows");
  EXPECT_EQ(platform_key(Platform::macos), "mac");
  // Any system that is neither Windows nor macOS shares the Linux key and the ".bin" name.
  EXPECT_EQ(platform_key(Platform::other), "linux");
  EXPECT_EQ(platform_game_executable_name(Platform::windows), "Orvek.exe");
  EXPECT_EQ(platform_game_executable_name(Platform::macos), "Orvek.app");
  EXPECT_EQ(platform_game_executable_name(Platform::other), "Orvek.bin");
}

TEST_F(ConfigTest, SetUpdateChannelKeepsOrderAndUnknownMembersAndAppendsNewOnes) {
  // The stored text is deliberately not in the form the launcher writes: no indentation, a raw
  // UTF-8 letter, a custom URL and a member the launcher does not know.
  store(
      "{\n\"manifest_url\":\"https://x.example/custom.json\",\"extra\":{\"n\":[1,2.5,true]},"
      "\"note\":\"caf\xC3\xA9\"}");
  Config config = load();
  // The setter accepts the key in any case and with blanks around it, but stores the normalized
  // "prod".
  config.set_update_channel(" PROD ");
  EXPECT_EQ(config.update_channel, "prod");
  EXPECT_EQ(config.manifest_url, PROD_MANIFEST_URL);
  EXPECT_EQ(read_text(settings_file()), testing::native_lines("{\n"
                                                              "  \"manifest_url\": \"" +
                                                              PROD_MANIFEST_URL +
                                                              "\",\n"
                                                              "  \"extra\": {\n"
                                                              "    \"n\": [\n"
                                                              "      1,\n"
                                                              "      2.5,\n"
                                                              "      true\n"
                                                              "    ]\n"
                                                              "  },\n"
                                                              "  \"note\": \"caf\\u00e9\",\n"
                                                              "  \"update_channel\": \"prod\"\n"
                                                              "}"));
}

TEST_F(ConfigTest, SetInstallDirCreatesTheFolderAndDropsTheExplicitExecutable) {
  // The folder as the system writes it (backslashes on Windows), escaped as JSON text.
  const auto stored = [](const std::filesystem::path& folder) {
    // The arguments ask for compact output with non-ASCII characters escaped, which matches how
    // the setter writes strings; a plain dump would leave UTF-8 bytes and the comparison would
    // fail.
    return nlohmann::json(native_path_text(folder)).dump(-1, ' ', true);
  };
  Config config = load();
  // An explicit executable would take precedence over the install folder, so the setter has to
  // clear it for the new folder to count.
  config.game_executable_path = "/somewhere/Orvek.bin";
  config.set_install_dir(path_from_utf8("~/Jeux/\xC3\x89t\xC3\xA9"));
  EXPECT_EQ(config.install_dir, home.path() / "Jeux" / path_from_utf8("\xC3\x89t\xC3\xA9"));
  EXPECT_EQ(config.resolved_game_executable_path(), config.install_dir / platform_game_executable_name());
  // These two checks guard the helper itself: it also builds the expected file text below, so a
  // mistake in it could otherwise go unnoticed.
  EXPECT_NE(stored(config.install_dir).find("Jeux"), std::string::npos);
  EXPECT_NE(stored(config.install_dir).find("\\u00c9t\\u00e9"), std::string::npos);
  EXPECT_EQ(read_text(settings_file()),
            testing::native_lines("{\n  \"install_dir\": " + stored(config.install_dir) + "\n}"));

  // Now the executable is in the file as well. It must disappear from there too, or the next load
  // would bring it back, while the unrelated channel member stays.
  store(R"({"game_executable_path": "/g/Orvek.bin", "update_channel": "prod", "install_dir": "/old"})");
  config = load();
  config.set_install_dir("/new/games");
  EXPECT_FALSE(config.game_executable_path.has_value());
  EXPECT_EQ(
      read_text(settings_file()),
      testing::native_lines("{\n  \"update_channel\": \"prod\",\n  \"install_dir\": " + stored("/new/games") + "\n}"));
}

// The setter is stricter than loading: "beta" in a file quietly becomes dev, but here it throws,
// and the message repeats the value with its blanks.
TEST_F(ConfigTest, SetUpdateChannelRejectsUnknownKeysAndChangesNothing) {
  store(R"({"update_channel": "dev"})");
  Config config = load();
  for (const std::string value : {"", "beta", " beta "}) {
    try {
      config.set_update_channel(value);
      ADD_FAILURE() << "accepted '" << value << "'";
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown update channel: " + value);
    }
  }
  EXPECT_EQ(config.update_channel, "dev");
  // The compact one-line text proves that nothing was written, because a rewrite would have
  // indented it.
  EXPECT_EQ(read_text(settings_file()), R"({"update_channel": "dev"})");
}

TEST_F(ConfigTest, FailedWriteKeepsTheOldFileAndReportsOneLine) {
  store(R"({"update_channel": "dev"})");
  Config config = load();
  // A folder where the temporary file must go makes the write fail, also for root.
  std::filesystem::create_directory(settings_file().string() + ".tmp");
  try {
    config.set_update_channel("prod");
    FAIL() << "the write did not fail";
  } catch (const SystemError& error) {
    const std::string text = error.what();
    // The error names the temporary file, so the new text goes there first and the real file is
    // untouched when that step fails.
    EXPECT_NE(text.find("settings.json.tmp"), std::string::npos) << text;
    // The text is shown to the player as one line, so it must hold no line break.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  // The object already holds the new channel although the write failed: memory is changed before
  // the file, and a failure does not roll it back.
  EXPECT_EQ(config.update_channel, "prod");
  EXPECT_EQ(read_text(settings_file()), R"({"update_channel": "dev"})");

  // The settings folder's place taken by a file: the folder cannot be created.
  TempDir other_home;
  // Loading still works with this obstacle and gives the defaults; only the setter, which needs
  // the folder, throws.
  write_text(other_home.path() / ".carrowind-launcher", "not a folder");
  Config other = Config::load(other_home.path());
  EXPECT_THROW(other.set_install_dir("/games"), SystemError);
  EXPECT_EQ(other.install_dir, std::filesystem::path("/games"));
}

// A settings file the launcher may not read now is not rewritten with only the setter's member:
// the player's other settings would be lost.
TEST_F(ConfigTest, UnreadableFileIsNotReplaced) {
  const std::string kept = R"({"install_dir": "/games", "launcher_manifest_url": "https://mirror.example/l.json"})";
  store(kept);
  // The load has to come before the file is made unreadable, so that the object starts from the
  // real settings.
  Config config = load();
  const std::optional<std::string> failures = testing::while_unreadable({settings_file()}, [&] {
    std::string texts;
    // Both setters run even if the first one throws. A setter that does not throw adds no line, so
    // the comparison with two messages below fails.
    for (const auto& change : std::vector<std::function<void()>>{[&] { config.set_update_channel("prod"); },
                                                                 [&] { config.set_install_dir("/other"); }}) {
      try {
        change();
      } catch (const SystemError& error) {
        texts += std::string(error.what()) + "\n";
      }
    }
    return texts;
  });
  // No result means the file could not be made unreadable, so there is nothing to judge and the
  // test is skipped rather than failed.
  if (!failures) {
    GTEST_SKIP() << "this machine cannot make a file unreadable for the test";
  }
  const std::string expected = testing::unreadable_reason() + ": " + native_path_text(settings_file()) + "\n";
  // The same line is expected twice, once for each setter.
  EXPECT_EQ(*failures, expected + expected);
  EXPECT_EQ(read_text(settings_file()), kept);
}

}  // namespace
}  // namespace carrowind
