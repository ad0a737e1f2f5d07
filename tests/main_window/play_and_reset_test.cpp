// Play and Reset Settings through the window, with their boxes answered like a player would.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QThread>
#include <cstdlib>

#include "files/sha256.hpp"
#include "game/game_settings.hpp"
#include "main_window/dialog_answerer.hpp"
#include "main_window/running_thread.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"
#include "support/wait.hpp"

namespace carrowind::testing {
namespace {

// Shared by the play tests and, through ResetTest, by the reset tests, which need a running game
// too.
class PlayTest : public WindowTest {
 protected:
  // A stand-in game that records its arguments beside itself and, when asked to, stays up
  // while its folder exists (at most ten seconds), so it ends with the test.
  void install_stand_in_game(bool stays_up = false) {
    const auto game = config.resolved_game_executable_path();
    // The script writes its arguments to record.tmp and then renames it, so a test that waits for
    // record.txt to exist cannot read a half-written file. Its output goes to /dev/null. The loop
    // of 200 sleeps of 0.05 s makes the ten seconds.
    write_text(
        game, std::string("#!/bin/sh\nexec >/dev/null 2>&1\ndir=$(dirname \"$0\")\n"
                          "printf '%s\\n' \"$@\" > \"$dir/record.tmp\"\nmv \"$dir/record.tmp\" \"$dir/record.txt\"\n") +
                  (stays_up ? "i=0\nwhile [ $i -lt 200 ] && [ -d \"$dir\" ]; do sleep 0.05; i=$((i+1)); done\n" : ""));
    // Without the execute bit the launch is refused with "Permission denied", the very case
    // MissingOrRefusedGamesAreReportedInBoxes sets up by leaving this step out.
    std::filesystem::permissions(game, std::filesystem::perms(0755));
  }
  // The script writes beside itself, so this path holds only while the game's executable lies
  // directly in the install folder.
  std::filesystem::path record() const { return config.install_dir / "record.txt"; }
  // The log keeps one text block for each line, so the last block is the line appended most
  // recently.
  QString last_log_line(const MainWindow& w) const {
    return find_widgets(w).update_log->document()->lastBlock().text();
  }
};

TEST_F(PlayTest, StartsTheGameWithTheTokenAndKeepsTheNewestHandle) {
  MainWindow& w = open_window();
  install_stand_in_game(/*stays_up=*/true);
  probe(w).sign_in_as(AuthSession{"the-id-token", "refresh", 1e12, "p@example.com", std::nullopt});
  // The game and the session were put in place after the window opened, so the refresh comes once
  // both are there.
  probe(w).update_auth_ui();
  ASSERT_TRUE(find_widgets(w).play_btn->isEnabled());
  find_widgets(w).play_btn->click();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Game launched.");
  EXPECT_EQ(last_log_line(w), "Launching game... [OK]");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(record()); }));
  // The script prints each argument on a line of its own, so this text also proves that there were
  // exactly two, in this order.
  EXPECT_EQ(read_text(record()), "--id-token\nthe-id-token\n");
  EXPECT_TRUE(probe(w).is_game_process_running());
  PollableProcess* first = probe(w).game_process();
  find_widgets(w).play_btn->click();
  // Only the addresses are compared. The window may have let go of the first handle at the second
  // click, so `first` must not be dereferenced here.
  EXPECT_NE(probe(w).game_process(), first);
}

TEST_F(PlayTest, TheSampleGameSeesWhoIsSignedIn) {
  MainWindow& w = open_window();
  // copy_file does not create missing folders, so the install folder has to exist first.
  std::filesystem::create_directories(config.install_dir);
  std::filesystem::copy_file(CARROWIND_SAMPLE_GAME, config.resolved_game_executable_path());
  probe(w).sign_in_as(AuthSession{"sample-id-token", "sample-refresh", 1e12, "p@example.com", "player-7"});
  // The user id is not among the two arguments checked below, so the game has to learn "player-7"
  // from the saved session.
  ASSERT_TRUE(probe(w).persist_game_auth_session());
  probe(w).update_auth_ui();
  find_widgets(w).play_btn->click();
  const auto record_file = config.install_dir / "Orvek" / "Saved" / "Logs" / "launch.json";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(record_file); }));
  const auto record = nlohmann::json::parse(read_text(record_file));
  EXPECT_EQ(record["argumentCount"], 2);
  EXPECT_EQ(record["firstArgument"], "--id-token");
  // The game's log holds a hash of the token, so the expected value is hashed the same way.
  EXPECT_EQ(record["idTokenSha256"], sha256_hex("sample-id-token"));
  EXPECT_EQ(record["sessionUserId"], "player-7");
  EXPECT_EQ(record["tokenMatchesSession"], true);
  EXPECT_EQ(record["workingDirectory"], config.install_dir.string());
}

TEST_F(PlayTest, MissingOrRefusedGamesAreReportedInBoxes) {
  MainWindow& w = open_window();
  probe(w).sign_in_as(AuthSession{"t", "r", 1e12, std::nullopt, std::nullopt});
  // It must exist before on_play: a modal box blocks the call until the answerer's timer closes
  // it.
  DialogAnswerer answerer;
  probe(w).on_play();
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Game Not Installed");
  EXPECT_EQ(
      answerer.shown()[0].text,
      "Game executable not found at " + QString::fromStdString(config.resolved_game_executable_path().string()) + ".");

  // The file now exists but is not executable, so the check for a missing game passes and the
  // launch itself fails.
  write_text(config.resolved_game_executable_path(), "not a program");
  // A marker text: finding it unchanged afterwards shows that a failed launch leaves the status
  // alone.
  find_widgets(w).patch_status->setText("before");
  probe(w).on_play();
  ASSERT_EQ(answerer.shown().size(), 2U);
  EXPECT_EQ(answerer.shown()[1].title, "Launch failed");
  EXPECT_EQ(answerer.shown()[1].text,
            "Permission denied: " + QString::fromStdString(config.resolved_game_executable_path().string()));
  EXPECT_EQ(find_widgets(w).patch_status->text(), "before");
  EXPECT_EQ(probe(w).game_process(), nullptr);
  // The log has three lines once the window is open, so neither failure added one.
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
}

TEST_F(PlayTest, WithoutAUsableSessionPlayAsksToSignIn) {
  MainWindow& w = open_window();
  // With the game installed, the missing session is the only reason left to refuse.
  install_stand_in_game();
  // The counterpart of the 1e12 sessions above: the low number and the empty refresh token leave
  // nothing to play with.
  probe(w).sign_in_as(AuthSession{"old", "", 10.0, std::nullopt, std::nullopt});
  DialogAnswerer answerer;
  probe(w).on_play();
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Authentication Required");
  EXPECT_EQ(answerer.shown()[0].text, "Please sign in to continue.");
  EXPECT_EQ(probe(w).game_process(), nullptr);
}

class ResetTest : public PlayTest {
 protected:
  // `local` is constructed before this body runs and destroyed after the destructor's body, so the
  // variable names an existing folder for as long as it is set.
  ResetTest() { ::setenv("LOCALAPPDATA", local.path().c_str(), 1); }
  ~ResetTest() override { ::unsetenv("LOCALAPPDATA"); }
  TempDir local;
};

TEST_F(ResetTest, AskedThenMovedAsideWithItsLogLines) {
  MainWindow& w = open_window();
  const auto paths = game_user_settings_paths(local.path());
  // Only the second of the paths gets a file, so one reset covers both a file that is moved and
  // one that is missing.
  write_text(paths[1], "settings");
  DialogAnswerer answerer;
  answerer.answer_message_boxes_with(QMessageBox::No);
  find_widgets(w).reset_settings_btn->click();
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Reset Settings");
  EXPECT_EQ(answerer.shown()[0].text,
            "Reset saved display settings for Project Orvek?\n\nThis keeps auth, saves, installs, and launcher "
            "settings intact.");
  EXPECT_TRUE(std::filesystem::exists(paths[1]));
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);

  answerer.answer_message_boxes_with(QMessageBox::Yes);
  find_widgets(w).reset_settings_btn->click();
  // One question from the refused attempt, then a second question and its result: three boxes,
  // with the result at index 2.
  ASSERT_EQ(answerer.shown().size(), 3U);
  EXPECT_EQ(answerer.shown()[2].text,
            "Saved display settings were reset. Project Orvek will recreate defaults on next launch.");
  EXPECT_EQ(find_widgets(w).patch_status->text(), "GAME SETTINGS RESET\nCARROWIND");
  EXPECT_FALSE(std::filesystem::exists(paths[1]));
  // Drops the three lines the log had before the reset, leaving the two it added.
  const QStringList lines = find_widgets(w).update_log->toPlainText().split('\n').mid(3);
  ASSERT_EQ(lines.size(), 2);
  // Only the start is compared, since the name the file is moved to is not fixed here.
  EXPECT_TRUE(lines[0].startsWith("Reset game settings... [" + QString::fromStdString(paths[1].string()) + " -> "));
  EXPECT_EQ(lines[1], "Reset game settings skipped... [" + QString::fromStdString(paths[0].string()) + " missing]");

  // Yes is still the answer in force, so the question is accepted again, but both files are now
  // missing.
  find_widgets(w).reset_settings_btn->click();
  EXPECT_EQ(answerer.shown().back().text, "No saved display settings were found.");
  EXPECT_EQ(find_widgets(w).patch_status->text(), "NO GAME SETTINGS FOUND\nCARROWIND");
}

TEST_F(ResetTest, RefusedWhileAnUpdateOrTheGameRuns) {
  MainWindow& w = open_window();
  DialogAnswerer answerer;
  answerer.answer_message_boxes_with(QMessageBox::Yes);
  {
    // The inner scope ends the update before the game is started. Its callback makes the window
    // forget the thread before the thread is stopped and destroyed.
    testing::RunningThread update([&] { probe(w).set_update_thread(nullptr); });
    probe(w).set_update_thread(&update.thread);
    probe(w).on_reset_settings_clicked();
  }
  install_stand_in_game(/*stays_up=*/true);
  probe(w).sign_in_as(AuthSession{"t", "r", 1e12, std::nullopt, std::nullopt});
  probe(w).on_play();
  probe(w).on_reset_settings_clicked();
  // Two refusals and no question, although Yes was ready as an answer: the checks come before the
  // player is asked.
  ASSERT_EQ(answerer.shown().size(), 2U);
  EXPECT_EQ(answerer.shown()[0].text, "Finish the current update before resetting game settings.");
  EXPECT_EQ(answerer.shown()[0].icon, QMessageBox::Information);
  EXPECT_EQ(answerer.shown()[1].text, "Close Project Orvek before resetting saved game settings.");
  EXPECT_EQ(answerer.shown()[1].icon, QMessageBox::Warning);
}

}  // namespace
}  // namespace carrowind::testing
