// Whether the game runs, against stand-in `tasklist` programs, and a rename the file system
// refuses, on the systems where the tests make both with shell scripts and long names.
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "game/game_settings.hpp"
#include "support/environment.hpp"
#include "support/fixed_time.hpp"
#include "support/stub_process.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::StubProcess;
using testing::TempDir;
using testing::write_text;

// Puts a stand-in `tasklist` first on PATH for the test's duration.
class TasklistTest : public ::testing::Test {
 protected:
  // This reads bin, so bin must be declared before path_. The old PATH stays behind the new folder
  // because the script itself needs programs such as dirname and sleep.
  TasklistTest() : path_("PATH", bin.path().string() + ":" + testing::environment("PATH").value_or("")) {}

  // Replaces the script. Before running body it writes its arguments to the file "called", each
  // followed by a bar, which shows both that it ran and what it was asked.
  void stand_in(const std::string& body) {
    write_text(bin.path() / "tasklist", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/called\"\n" + body);
    std::filesystem::permissions(bin.path() / "tasklist", std::filesystem::perms(0755));
  }
  // The mark is not removed by stand_in, so this answers for the whole test so far, not just for
  // the latest script.
  bool called() const { return std::filesystem::exists(bin.path() / "called"); }

  TempDir bin;

 private:
  testing::EnvironmentOverride path_;
};

TEST_F(TasklistTest, ATrackedRunningGameCountsWithoutAskingTasklist) {
  stand_in("exit 0\n");
  StubProcess running(StubProcess::State::running);
  StubProcess failing(StubProcess::State::failing);
  StubProcess ended(StubProcess::State::ended);
  EXPECT_TRUE(is_game_process_running(&running, std::nullopt, Platform::windows));
  // A poll that throws counts as running: the check errs towards a game that may still be open.
  EXPECT_TRUE(is_game_process_running(&failing, std::nullopt, Platform::other));
  EXPECT_FALSE(called());
  // Away from Windows an ended or absent process settles the answer, and tasklist is not asked.
  EXPECT_FALSE(is_game_process_running(&ended, std::nullopt, Platform::other));
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::macos));
  EXPECT_FALSE(called());
}

TEST_F(TasklistTest, OnWindowsTasklistDecidesByTheImageName) {
  StubProcess ended(StubProcess::State::ended);
  // The answer is in capitals while the name asked for is Orvek.exe, so the comparison must ignore
  // case. The ended process does not settle it here, as another copy may run.
  stand_in("echo '\"ORVEK.EXE\",\"4242\",\"Console\",\"1\",\"812,000 K\"'\n");
  EXPECT_TRUE(is_game_process_running(&ended, std::nullopt, Platform::windows));
  EXPECT_EQ(read_text(bin.path() / "called"), "/FI|IMAGENAME eq Orvek.exe|/FO|CSV|/NH|");
  // The script still lists ORVEK.EXE whatever it is asked, so a false result shows that the output
  // is searched for the name wanted and not merely checked for being non-empty.
  EXPECT_FALSE(is_game_process_running(nullptr, std::filesystem::path("C:/Games/Other.exe"), Platform::windows));

  stand_in("echo 'INFO: No tasks are running which match the specified criteria.'\nexit 1\n");
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows));

  // This answer would mean "running", but it comes after 5 seconds and the limit is 300 ms. The
  // bound of 3 seconds leaves room for a slow machine while still showing that the sleep was not
  // waited out.
  stand_in("sleep 5\necho '\"Orvek.exe\",\"1\"'\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  std::filesystem::remove(bin.path() / "tasklist");
  // PATH now holds just the emptied folder, so no tasklist can be found; that counts as not
  // running and must not throw.
  testing::set_environment("PATH", bin.path().string());
  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows));
}

TEST(ResetSettings, ARefusedRenameIsReportedAndTheOtherFileStillMoves) {
  TempDir root;
  // A name so long that the backup name cannot exist: the file system refuses the rename.
  const auto refused = root.path() / std::string(250, 'g');
  const auto movable = root.path() / "GameUserSettings.ini";
  write_text(refused, "a");
  write_text(movable, "b");
  try {
    // The backup suffix adds 20 characters, so 250 becomes 270, over the usual limit of 255 for
    // one name. The refused file comes first, so the other one moves only if the loop goes on
    // after a failure.
    reset_game_user_settings(std::nullopt, std::vector{refused, movable}, testing::fixed_local_time());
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
