// Whether the game runs, and moving its display settings aside.
#include "game_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "errors.hpp"
#include "support/fixed_time.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A process whose poll result the test chooses, so the check can be tried without starting a real
// one.
class StubProcess : public PollableProcess {
 public:
  enum class State { running, ended, failing };
  explicit StubProcess(State state) : state_(state) {}
  // An empty result means still running; a value is the exit status, here 0 for an ended process.
  // The failing state throws, as a poll the system refuses would.
  std::optional<int> poll() override {
    if (state_ == State::failing) {
      throw std::runtime_error("poll failed");
    }
    return state_ == State::running ? std::nullopt : std::optional(0);
  }

 private:
  State state_;
};

// Puts a stand-in `tasklist` first on PATH for the test's duration.
class TasklistTest : public ::testing::Test {
 protected:
  // PATH is copied into a string before setenv, which may invalidate the pointer getenv gave. The
  // test for null matters because a string can't be built from a null pointer.
  TasklistTest() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (bin.path().string() + ":" + old_path_).c_str(), 1);
  }
  // The environment is shared by the whole test program, so the change must not reach the next
  // test.
  ~TasklistTest() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Writes a new script over the last one. It first saves its arguments to "called", each ended by
  // a bar, then runs body, which supplies the output and the exit status.
  void stand_in(const std::string& body) {
    write_text(bin.path() / "tasklist", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/called\"\n" + body);
    std::filesystem::permissions(bin.path() / "tasklist", std::filesystem::perms(0755));
  }
  // True once any script of this test has run, since nothing here deletes the mark between
  // scripts.
  bool called() const { return std::filesystem::exists(bin.path() / "called"); }

  TempDir bin;

 private:
  std::string old_path_;
};

TEST_F(TasklistTest, ATrackedRunningGameCountsWithoutAskingTasklist) {
  stand_in("exit 0\n");
  StubProcess running(StubProcess::State::running);
  StubProcess failing(StubProcess::State::failing);
  StubProcess ended(StubProcess::State::ended);
  EXPECT_TRUE(is_game_process_running(&running, std::nullopt, Platform::windows));
  // A failing poll is taken as running, so an error can't make an open game look closed.
  EXPECT_TRUE(is_game_process_running(&failing, std::nullopt, Platform::other));
  EXPECT_FALSE(called());
  // Outside Windows no other source is consulted: an ended process, or none, means not running.
  EXPECT_FALSE(is_game_process_running(&ended, std::nullopt, Platform::other));
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::macos));
  EXPECT_FALSE(called());
}

TEST_F(TasklistTest, OnWindowsTasklistDecidesByTheImageName) {
  StubProcess ended(StubProcess::State::ended);
  stand_in("echo '\"ORVEK.EXE\",\"4242\",\"Console\",\"1\",\"812,000 K\"'\n");
  // The tracked process has ended, yet the result is true: on Windows tasklist still gets asked,
  // and ORVEK.EXE matches Orvek.exe without regard to case.
  EXPECT_TRUE(is_game_process_running(&ended, std::nullopt, Platform::windows));
  EXPECT_EQ(read_text(bin.path() / "called"), "/FI|IMAGENAME eq Orvek.exe|/FO|CSV|/NH|");
  // The output is unchanged and names another program, so the wanted image name must itself appear
  // in it.
  EXPECT_FALSE(is_game_process_running(nullptr, std::filesystem::path("C:/Games/Other.exe"), Platform::windows));

  // Both the text without a match and the exit status 1 must lead to a plain false, not an error.
  stand_in("echo 'INFO: No tasks are running which match the specified criteria.'\nexit 1\n");
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows));

  // The late answer would say the game runs. With a limit of 300 ms it must be given up, and the
  // check below allows up to 3 seconds so that a busy machine doesn't fail the test.
  stand_in("sleep 5\necho '\"Orvek.exe\",\"1\"'\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // With the script gone and PATH cut down to this folder, tasklist can't be started at all, which
  // counts as not running.
  std::filesystem::remove(bin.path() / "tasklist");
  ::setenv("PATH", bin.path().c_str(), 1);
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows));
}

// A fixed time makes the backup names predictable: the stamp in them is 20240501-134509.
std::tm stamp_time() { return testing::fixed_local_time(); }

TEST(LocalAppData, RootAndPaths) {
  const char* old = std::getenv("LOCALAPPDATA");
  // Copied before the first setenv, since the text behind old may not survive it; old itself is
  // used later just to tell set from unset.
  const std::string saved = old ? old : "";
  ::setenv("LOCALAPPDATA", "", 1);
  // An empty variable counts as unset. Windows then falls back to AppData/Local under the home
  // folder, while other systems have no root at all.
  EXPECT_EQ(local_app_data_root(Platform::windows, "/home/p"), std::filesystem::path("/home/p/AppData/Local"));
  EXPECT_FALSE(local_app_data_root(Platform::other, "/home/p").has_value());
  ::setenv("LOCALAPPDATA", "/data/local", 1);
  // A variable with a value is used on any platform, ahead of the fallback.
  EXPECT_EQ(local_app_data_root(Platform::other, "/home/p"), std::filesystem::path("/data/local"));
  // The order matters to the tests below, which pick these paths by index.
  EXPECT_EQ(game_user_settings_paths(std::filesystem::path("/r")),
            (std::vector<std::filesystem::path>{"/r/Orvek/Saved/Config/Windows/GameUserSettings.ini",
                                                "/r/Orvek/Saved/Config/WindowsNoEditor/GameUserSettings.ini"}));
  EXPECT_TRUE(game_user_settings_paths(std::nullopt).empty());
  // A variable that was unset must be removed again, not left empty.
  if (old) {
    ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
}

TEST(ResetSettings, MovesExistingFilesAsideUnderFreeNames) {
  TempDir root;
  const auto paths = game_user_settings_paths(root.path());
  // Neither file exists yet, so this is a success without changes: both paths come back as missing
  // and nothing is thrown.
  ResetSettingsResult result = reset_game_user_settings(root.path(), std::nullopt, stamp_time());
  EXPECT_FALSE(result.changed());
  EXPECT_EQ(result.missing, paths);

  write_text(paths[1], "[/Script/Engine.GameUserSettings]");
  // Takes the first backup name for this second, so the reset must move on to the one ending in
  // .1.bak and leave the earlier backup alone.
  write_text(paths[1].string() + ".20240501-134509.bak", "earlier reset");
  result = reset_game_user_settings(root.path(), std::nullopt, stamp_time());
  // Fatal on failure, because the lines below read element 0.
  ASSERT_EQ(result.renamed.size(), 1U);
  EXPECT_EQ(result.renamed[0].original_path, paths[1]);
  EXPECT_EQ(result.renamed[0].backup_path, paths[1].string() + ".20240501-134509.1.bak");
  EXPECT_EQ(read_text(result.renamed[0].backup_path), "[/Script/Engine.GameUserSettings]");
  EXPECT_EQ(result.missing, std::vector<std::filesystem::path>{paths[0]});
  EXPECT_TRUE(result.changed());
}

TEST(ResetSettings, FailsWhenEveryBackupNameIsTaken) {
  TempDir root;
  const auto path = game_user_settings_paths(root.path())[0];
  write_text(path, "x");
  write_text(path.string() + ".20240501-134509.bak", "");
  // Together with the name without a number this takes 1000 names, all that the reset tries before
  // it gives up.
  for (int n = 1; n <= 999; ++n) {
    write_text(path.string() + ".20240501-134509." + std::to_string(n) + ".bak", "");
  }
  try {
    reset_game_user_settings(root.path(), std::nullopt, stamp_time());
    FAIL();
  } catch (const ResetSettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not allocate backup file name for " + path.string());
  }
  // The original must still be in place with its content when no backup name is free.
  EXPECT_EQ(read_text(path), "x");
}

TEST(ResetSettings, ARefusedRenameIsReportedAndTheOtherFileStillMoves) {
  TempDir root;
  // A name so long that the backup name cannot exist: the file system refuses the rename.
  const auto refused = root.path() / std::string(250, 'g');
  const auto movable = root.path() / "GameUserSettings.ini";
  write_text(refused, "a");
  write_text(movable, "b");
  try {
    // A name of 250 characters plus the 20 of the suffix gives 270, past the usual limit of 255.
    // Listing the refused file first shows that its failure is kept until the end and doesn't stop
    // the second move.
    reset_game_user_settings(std::nullopt, std::vector{refused, movable}, stamp_time());
    FAIL();
  } catch (const ResetSettingsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not reset one or more game settings files:\n" + refused.string() + ": File name too long");
  }
  EXPECT_TRUE(std::filesystem::exists(refused));
  EXPECT_FALSE(std::filesystem::exists(movable));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "GameUserSettings.ini.20240501-134509.bak"));
}

}  // namespace
}  // namespace carrowind
