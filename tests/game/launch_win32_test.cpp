// Starting the game on Windows: CreateProcessW with one command line that the game splits back
// into exactly the launcher's three items, whatever the token holds. The sample game, built for
// Windows, records what it received.
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "game/game_launch.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::TempDir;

class WindowsLaunchTest : public ::testing::Test {
 protected:
  WindowsLaunchTest() : config(Config::load(home.path())) {
    create_folders(config.install_dir);
    std::filesystem::copy_file(CARROWIND_SAMPLE_GAME, config.resolved_game_executable_path());
  }

  // The sample game's record of its last start, once it has ended.
  nlohmann::ordered_json record_of(PollableProcess& game) {
    EXPECT_TRUE(testing::wait_until([&] { return game.poll().has_value(); }));
    const auto text = read_file(config.install_dir / "Orvek" / "Saved" / "Logs" / "launch.json");
    EXPECT_TRUE(text.has_value());
    return text ? parse_json_document(*text).value_or(nullptr) : nullptr;
  }

  TempDir home;
  Config config;
};

TEST_F(WindowsLaunchTest, TheTokenArrivesAsOneArgumentUnchanged) {
  EXPECT_EQ(config.resolved_game_executable_path().filename(), "Orvek.exe");
  for (const std::string token :
       {"header.payload.signature", "with spaces  inside", "quote\"inside", "\"quoted\"", "back\\slash", "trailing\\",
        "trailing\\\\", "\\\"mixed\\\\\" end\\", "tab\tand\nline", "caf\xC3\xA9 \xE6\xB8\xB8"}) {
    auto game = launch_game(game_location(config), token);
    const auto record = record_of(*game);
    EXPECT_EQ(record.value("argumentCount", 0), 2) << token;
    EXPECT_EQ(record.value("firstArgument", ""), "--id-token") << token;
    EXPECT_EQ(record.value("idTokenSha256", ""), sha256_hex(token)) << token;
    EXPECT_EQ(record.value("workingDirectory", ""), native_path_text(config.install_dir)) << token;
    EXPECT_EQ(game->poll(), 0);
  }
}

TEST_F(WindowsLaunchTest, AnExplicitGameAndWorkingFolder) {
  TempDir other;
  const auto game_path = other.path() / "Game Folder" / "Orvek.exe";
  create_folders(game_path.parent_path());
  std::filesystem::copy_file(CARROWIND_SAMPLE_GAME, game_path);
  auto game = launch_game(game_location(config), "t", game_path, home.path());
  ASSERT_TRUE(testing::wait_until([&] { return game->poll().has_value(); }));
  const auto text = read_file(game_path.parent_path() / "Orvek" / "Saved" / "Logs" / "launch.json");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(parse_json_document(*text)->value("workingDirectory", ""), native_path_text(home.path()));
}

TEST_F(WindowsLaunchTest, FailuresCarryTheSystemsTextOnOneLine) {
  std::filesystem::remove(config.resolved_game_executable_path());
  try {
    launch_game(game_location(config), "t");
    FAIL();
  } catch (const LaunchError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Game executable not found at " + native_path_text(config.resolved_game_executable_path()) +
                  ". Update launcher settings at " + native_path_text(config.settings_path) + ".");
  }
  testing::write_text(config.resolved_game_executable_path(), "not a program");
  try {
    launch_game(game_location(config), "t");
    FAIL();
  } catch (const LaunchError& error) {
    // Windows words this one "%1 is not a valid Win32 application": the game's path takes the
    // place the text leaves for it.
    const std::string text = error.what();
    EXPECT_NE(text.find(native_path_text(config.resolved_game_executable_path())), std::string::npos) << text;
    EXPECT_EQ(text.find("%1"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
}

}  // namespace
}  // namespace carrowind
