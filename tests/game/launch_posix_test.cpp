// Starting the game: a stand-in game records what it was given.
#include "game/game_launch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

// Writes its arguments, one a line, and its working folder to record.txt beside itself.
void write_stand_in_game(const std::filesystem::path& path, const std::string& extra = "") {
  // The script writes to record.txt.tmp and renames it at the end, so once record.txt exists it is
  // complete, and a waiting test can't read half of it. The text in extra runs before any of this,
  // which lets a caller delay the record.
  write_text(path, "#!/bin/sh\n" + extra +
                       "record=\"$(dirname \"$0\")/record.txt\"\n"
                       "printf '%s\\n' \"$0\" \"$@\" > \"$record.tmp\"\npwd >> \"$record.tmp\"\n"
                       "mv \"$record.tmp\" \"$record\"\n");
  // Without the execute bit the system would refuse to start the script.
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

class LaunchTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so home must stay above config: its folder
  // is what the settings are loaded from.
  LaunchTest() : config(Config::load(home.path())) {}
  // Waits because launch_game returns while the game may still be starting. The wait is a
  // non-fatal check, so after a timeout the read below still runs.
  std::string record_of(const std::filesystem::path& folder) {
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(folder / "record.txt"); }));
    return read_text(folder / "record.txt");
  }
  TempDir home;
  Config config;
};

TEST_F(LaunchTest, StartsTheConfiguredGameWithExactlyThreeArguments) {
  const auto game = config.resolved_game_executable_path();
  std::filesystem::create_directories(game.parent_path());
  write_stand_in_game(game);
  // Spaces, quotes, a semicolon and a command substitution: a launch that went through a shell
  // would split this or run part of it.
  const std::string token = "header.pay load.\"sig\";$(rm -rf x)";
  auto process = launch_game(game_location(config), token);
  // The record is $0, the arguments one a line, then the output of pwd. With no folder given, the
  // game must run in the folder that holds it.
  EXPECT_EQ(record_of(game.parent_path()),
            game.string() + "\n--id-token\n" + token + "\n" + game.parent_path().string() + "\n");
  // The first poll with a value may be the one inside the wait, so the next line also checks that
  // a later poll still gives the exit status.
  EXPECT_TRUE(wait_until([&] { return process->poll().has_value(); }));
  EXPECT_EQ(process->poll(), 0);
}

TEST_F(LaunchTest, ExplicitPathWithTildeAndWorkingFolder) {
  write_stand_in_game(home.path() / "bin" / "game.sh");
  std::filesystem::create_directories(home.path() / "work");
  // The tilde must lead to the home folder the settings were loaded from, since the script exists
  // only there and not in the real user's home.
  launch_game(game_location(config), "t", std::filesystem::path("~/bin/game.sh"), home.path() / "work");
  const std::string record = record_of(home.path() / "bin");
  // Takes the last line of the record, the working folder. The search starts at size - 2 to step
  // over the final newline: in "a\nb\n" it starts at 2, finds the newline at 1 and returns "b\n".
  EXPECT_EQ(record.substr(record.rfind('\n', record.size() - 2) + 1), (home.path() / "work").string() + "\n");
}

// A hand-edited settings file may name the game or the install folder relative to where the
// launcher was started.
TEST_F(LaunchTest, RelativePathsAreMadeAbsolute) {
  const std::filesystem::path started_in = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  std::filesystem::current_path(home.path());
  write_stand_in_game(home.path() / "Orvek.bin");
  write_stand_in_game(home.path() / "Games" / "Orvek" / "Orvek.bin");
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> executable;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"a relative game executable", std::filesystem::path("Orvek.bin"), home.path()},
      {"the game in a relative install folder", std::nullopt, home.path() / "Games" / "Orvek"},
  };
  for (const auto& [name, executable, folder] : cases) {
    SCOPED_TRACE(name);
    // With a value, this path decides and the install folder set below plays no part; with nullopt
    // the game is looked up in that install folder. Each case has its own script, so the folder of
    // the record shows which one ran.
    config.game_executable_path = executable;
    config.install_dir = "Games/Orvek";
    launch_game(game_location(config), "t");
    EXPECT_EQ(record_of(folder), (folder / "Orvek.bin").string() + "\n--id-token\nt\n" + folder.string() + "\n");
  }
  std::filesystem::current_path(started_in);
}

TEST_F(LaunchTest, FailuresCarryOneLine) {
  try {
    // The fresh home holds no game, so the launch must fail with the message naming both the path
    // tried and the settings file to edit.
    launch_game(game_location(config), "t");
    FAIL();
  } catch (const LaunchError& error) {
    EXPECT_EQ(std::string(error.what()), "Game executable not found at " +
                                             config.resolved_game_executable_path().string() +
                                             ". Update launcher settings at " + config.settings_path.string() + ".");
  }
  write_text(home.path() / "notes.txt", "not a program");
  std::filesystem::create_directories(home.path() / "folder");
  // One is a file without the execute bit, the other a folder. Both exist, so they pass the "not
  // found" check and fail only when the system is asked to run them.
  for (const char* name : {"notes.txt", "folder"}) {
    try {
      launch_game(game_location(config), "t", home.path() / name);
      ADD_FAILURE() << name;
    } catch (const LaunchError& error) {
      EXPECT_EQ(std::string(error.what()), "Permission denied: " + (home.path() / name).string()) << name;
    }
  }
}

TEST_F(LaunchTest, TheGameOutlivesTheProcessThatStartedIt) {
  const auto game = home.path() / "slow" / "game.sh";
  std::filesystem::create_directories(game.parent_path());
  // The game records only after its starter has exited.
  write_stand_in_game(game, "sleep 0.5\n");
  // The launch happens in a forked child that ends at once. It leaves through _exit on both paths,
  // so it neither runs the rest of the test program nor destroys the fixture whose folder the
  // parent still uses.
  const pid_t starter = ::fork();
  if (starter == 0) {
    try {
      launch_game(game_location(config), "t", game);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(starter, &status, 0);
  // Proves that the starter has ended and its launch succeeded. The script sleeps half a second
  // before recording, so the record read next comes from a game whose starter is gone.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(record_of(game.parent_path()).find("--id-token"), std::string::npos);
}

}  // namespace
}  // namespace carrowind
