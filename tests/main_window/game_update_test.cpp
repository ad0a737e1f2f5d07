// The Update button through the window: a real update from nginx on the worker's thread.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <chrono>

#include "files/sha256.hpp"
#include "main_window/dialog_answerer.hpp"
#include "main_window/running_thread.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"
#include "update/verified_files.hpp"
#include "support/file_clock.hpp"
#include "support/nginx_server.hpp"
#include "support/publisher_key.hpp"
#include "support/published_files.hpp"

namespace carrowind::testing {
namespace {

// Fixture for updates that run from the button or the automatic check to the end. A test publishes
// a release, opens the window, starts an update and pumps the event loop until the worker is done,
// then reads the result from the widgets.
class GameUpdateTest : public WindowTest {
 protected:
  // Publishes a build and points the settings file's custom manifest URL at it.
  void publish_release(const std::string& version, const std::map<std::string, std::string>& files) {
    // The settings must be written before the window is opened with them. The game folder is named
    // but not created here, so a first update finds nothing installed.
    const std::string url = publish_files(server.root(), server.http_url(""), version, files);
    write_text(settings_file(),
               R"({"manifest_url": ")" + url + R"(", "install_dir": ")" + (home.path() / "Orvek").string() + "\"}");
  }

  // Runs the event loop until the update's thread has finished and been cleared.
  void wait_for_update(MainWindow& w) {
    // The worker's results reach the window through the event loop, so blocking this thread
    // instead would leave the update unfinished for ever.
    process_events_until([&] { return probe(w).update_finished(); });
  }

  QStringList log_lines(const MainWindow& w) { return find_widgets(w).update_log->toPlainText().split('\n'); }

  NginxServer server;
};

TEST_F(GameUpdateTest, InstallsThenFindsTheGameUpToDate) {
  // The sizes are 4 and 300000 bytes; 300004 / 1024 is 292.97, which the messages below show as
  // 293.0 KB.
  publish_release("1.0.0", {{platform_game_executable_name(), "game"}, {"Paks/data.pak", std::string(300000, 'x')}});
  MainWindow& w = open_window();
  // The expiry of 1e12 seconds is far in the future, so the session counts as signed in for the
  // whole test.
  probe(w).sign_in_as(AuthSession{"id", "refresh", 1e12, "player@example.com", std::nullopt});
  probe(w).update_auth_ui();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "UPDATE REQUIRED\nCARROWIND");

  find_widgets(w).update_btn->click();
  // No events have been processed since the click, so these checks see the window as the start of
  // the update left it, before any result from the worker.
  EXPECT_TRUE(w.is_update_running());
  EXPECT_FALSE(find_widgets(w).update_btn->isEnabled());
  EXPECT_FALSE(find_widgets(w).play_btn->isEnabled());
  EXPECT_FALSE(find_widgets(w).reset_settings_btn->isEnabled());
  EXPECT_FALSE(find_widgets(w).channel_combo->isEnabled());
  EXPECT_TRUE(find_widgets(w).change_install_dir_btn->isEnabled());
  // isVisible() also depends on the parents being shown, while isHidden() tells whether the bar
  // itself was hidden, so the second half is enough.
  EXPECT_TRUE(find_widgets(w).progress_bar->isVisible() || !find_widgets(w).progress_bar->isHidden());
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "Starting update");
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Updating from " + QString::fromStdString(config.manifest_url));
  wait_for_update(w);

  const QStringList lines = log_lines(w);
  const QStringList expected_in_order = {
      "Checking files... [START]",
      "Checking update manifest...",
      "Update plan: 0/2 files already current (0 B), 2 files to download (293.0 KB).",
      "Downloaded 2 files (293.0 KB)... [OK]",
      "Skipped 0 files (0 B)... [OK]",
      "Plan details: 2 missing, 0 changed, 0 size mismatch.",
  };
  // Each search begins after the last match, so the lines must come in this order but others may
  // stand between them. A missing line gives -1, which fails the check; max() then keeps the old
  // position, so the remaining lines are still looked for.
  qsizetype position = -1;
  for (const QString& line : expected_in_order) {
    const qsizetype found = lines.indexOf(line, position + 1);
    EXPECT_GT(found, position) << line.toStdString() << "\n" << lines.join('\n').toStdString();
    position = std::max(position, found);
  }
  EXPECT_EQ(lines.count("Paks/data.pak... [100%]"), 1);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Updated 2 files (293.0 KB) to 1.0.0.");
  EXPECT_FALSE(find_widgets(w).progress_bar->isHidden());
  EXPECT_EQ(find_widgets(w).progress_bar->value(), 100);
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "Update complete");
  EXPECT_TRUE(find_widgets(w).play_btn->isEnabled());
  EXPECT_TRUE(find_widgets(w).update_btn->isEnabled());
  EXPECT_TRUE(find_widgets(w).channel_combo->isEnabled());

  // With nothing changed on disk, the second run downloads nothing and counts both files as
  // skipped.
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Game is up to date at 1.0.0.");
  const QStringList after = log_lines(w);
  EXPECT_EQ(after.mid(after.size() - 2),
            (QStringList{"Skipped 2 files (293.0 KB)... [OK]", "System initialized... [OK]"}));
}

// Every quarter hour the launcher checks the game by the record of verified files; the player who
// presses Update has every file read. Shown by a record that vouches for a file whose content
// differs from what it says.
TEST_F(GameUpdateTest, AutomaticUpdatesTrustTheRecordThePlayersUpdateReadsEveryFile) {
  // The altered file below has the same length, so its size cannot give it away; reading the
  // content can.
  const std::string pak(300000, 'x');
  publish_release("1.0.0", {{platform_game_executable_name(), "game"}, {"Paks/data.pak", pak}});
  MainWindow& w = open_window();
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  // canonical() throws for a path that does not exist, so this has to come after the first update
  // has created the folder.
  const std::filesystem::path install_dir = std::filesystem::canonical(home.path() / "Orvek");
  write_text(install_dir / "Paks" / "data.pak", std::string(pak.size(), 'y'));
  wait_for_file_clock_past(home.path(), install_dir / "Paks" / "data.pak");
  VerifiedFiles record(install_dir);
  // The stamp belongs to the altered file but the hash to the published one. Anything that
  // compares stamps alone will take the file as verified.
  record.remember(install_dir / "Paks" / "data.pak", file_stamp(install_dir / "Paks" / "data.pak").value(),
                  sha256_hex(pak));
  record.save();

  // Asserted, because the wait below returns at once when no update is running and the status
  // would then be left over from the first one.
  ASSERT_TRUE(probe(w).start_game_update(/*automatic=*/true));
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Game is up to date at 1.0.0.");

  find_widgets(w).update_btn->click();
  wait_for_update(w);
  // The full read finds the altered file and fetches that one again: 300000 bytes, also shown as
  // 293.0 KB. The executable is left as it was.
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Updated 1 files (293.0 KB) to 1.0.0.");
  EXPECT_EQ(read_text(install_dir / "Paks" / "data.pak"), pak);
}

// Qt breaks lines at the Unicode line and paragraph separators too; a host's names and versions
// holding them stay on one line.
TEST_F(GameUpdateTest, NamesAndVersionsStayOnOneLine) {
  // The bytes are U+2028 in the version, then U+2029 and U+0085 in the file name. The literal is
  // split before "b" because a hex escape takes in every hex digit that follows, and b is one.
  publish_release("1.0\xE2\x80\xA8x", {{"Paks/a\xE2\x80\xA9"
                                        "b\xC2\x85.pak",
                                        "abc"}});
  MainWindow& w = open_window();
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Updated 1 files (3 B) to 1.0\\u2028x.");
  EXPECT_TRUE(log_lines(w).contains("Paks/a\\u2029b\\u0085.pak... [100%]")) << log_lines(w).join('\n').toStdString();
}

TEST_F(GameUpdateTest, AFailureIsShownAndTheControlsComeBack) {
  publish_release("1.0.0", {{"a.txt", "a"}});
  // The manifest still lists the file, so the update gets past its plan and fails at the download.
  std::filesystem::remove(server.root() / "game/releases/1.0.0" / platform_key() / "files/a.txt");
  MainWindow& w = open_window();
  // The failure opens a modal dialog with its own event loop. Without an answerer alive during the
  // wait, nobody would close it and the test would hang.
  DialogAnswerer answerer;
  find_widgets(w).update_btn->click();
  wait_for_update(w);

  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Update failed");
  EXPECT_EQ(answerer.shown()[0].icon, QMessageBox::Critical);
  // The answerer has already removed the invisible break characters, so this text can be compared
  // with the label and the log.
  const QString message = answerer.shown()[0].text;
  EXPECT_TRUE(message.startsWith("HTTP 404 Not Found")) << message.toStdString();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Update failed: " + message);
  EXPECT_EQ(log_lines(w).last(), "Update failed... [" + message + "]");
  EXPECT_TRUE(find_widgets(w).progress_bar->isHidden());
  EXPECT_TRUE(find_widgets(w).update_btn->isEnabled());
  EXPECT_TRUE(find_widgets(w).change_install_dir_btn->isEnabled());
  EXPECT_TRUE(find_widgets(w).reset_settings_btn->isEnabled());
  EXPECT_TRUE(find_widgets(w).channel_combo->isEnabled());
  EXPECT_FALSE(find_widgets(w).launcher_update_btn->isEnabled());
}

// A launcher built with its publisher's keys installs only what the publisher signed, on the
// channel the player picked.
TEST_F(GameUpdateTest, WithPublisherKeysOnlySignedReleasesAreInstalled) {
  TempDir keys;
  const PublisherKey key(keys.path());
  publish_release("1.0.0", {{"a.txt", "a"}});
  WindowServices services;
  // The keys are handed over when the window opens. From then on the unsigned release published
  // above must be refused, with none of its files written.
  services.game_signing_public_keys = key.public_key;
  MainWindow& w = open_window({}, services);
  DialogAnswerer answerer;
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Update failed: The release at " +
                                                      QString::fromStdString(config.manifest_url) +
                                                      " is not signed by its publisher");
  EXPECT_FALSE(std::filesystem::exists(config.install_dir / "a.txt"));

  // Publishes into the same server folder with the channel and the private key set on the release.
  // Each call uses a new version, so a status message can be told from that of the step before.
  const auto publish_signed = [&](const std::string& version, const std::string& channel) {
    publish_files(server.root(), server.http_url(""), version, {{"a.txt", "a"}}, std::nullopt,
                  [&](publish::GameRelease& release) {
                    release.channel = channel;
                    release.signing.keys = {key.private_key_file};
                  });
  };
  // Picks whichever channel the player is not on, so the test holds for either setting. The
  // signature is good here; the channel alone causes the refusal.
  const std::string other_channel = config.update_channel == "prod" ? "dev" : "prod";
  publish_signed("1.0.1", other_channel);
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(),
            QString::fromStdString("Update failed: Release 1.0.1 is for the " + other_channel + " channel, not " +
                                   config.update_channel));

  publish_signed("1.0.2", config.update_channel);
  find_widgets(w).update_btn->click();
  wait_for_update(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Updated 1 files (1 B) to 1.0.2.");
}

TEST_F(GameUpdateTest, StartsAreRefusedWhileOtherWorkRuns) {
  MainWindow& w = open_window();
  DialogAnswerer answerer;
  {
    testing::RunningThread check([&] { probe(w).set_launcher_update_thread(nullptr); });
    // Makes the window believe a launcher check is under way, without a server or a real check.
    probe(w).set_launcher_update_thread(&check.thread);
    EXPECT_FALSE(probe(w).start_game_update(/*automatic=*/false));
    ASSERT_EQ(answerer.shown().size(), 1U);
    EXPECT_EQ(answerer.shown()[0].title, "Update");
    EXPECT_EQ(answerer.shown()[0].text, "Finish the launcher update check before updating the game.");
  }

  // Automatic updates never install the game and never show anything.
  EXPECT_FALSE(probe(w).start_game_update(/*automatic=*/true));
  // The one dialog is from the refused manual start; the automatic start added none.
  EXPECT_EQ(answerer.shown().size(), 1U);
  EXPECT_TRUE(find_widgets(w).progress_bar->isHidden());
  // Three lines are what the log holds when the window opens, so neither refusal wrote to it.
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
}

TEST_F(GameUpdateTest, ProgressLogsEachPercentOnceAndShowsBusyWithoutASize) {
  MainWindow& w = open_window();
  // 0 and 1 of 200 both round down to 0%, so the second call logs nothing. b.pak has its own count
  // and logs its 0%. 100 of 200 is 50%, and 500 of 200 is held at 100%.
  probe(w).on_update_progress("a.pak", 0, 200);
  probe(w).on_update_progress("a.pak", 1, 200);
  probe(w).on_update_progress("b.pak", 1, 200);
  probe(w).on_update_progress("a.pak", 100, 200);
  probe(w).on_update_progress("a.pak", 500, 200);
  EXPECT_EQ(find_widgets(w).progress_bar->value(), 100);
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "a.pak 100%");
  // A total of 0 means the size is unknown: there is no percentage to compare, so both calls log
  // the bare name. A progress bar whose minimum and maximum are both 0 shows Qt's busy animation.
  probe(w).on_update_progress("c.pak", 10, 0);
  probe(w).on_update_progress("c.pak", 20, 0);
  EXPECT_EQ(find_widgets(w).progress_bar->maximum(), 0);
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "c.pak");
  const QStringList lines = log_lines(w).mid(3);
  EXPECT_EQ(lines,
            (QStringList{"a.pak... [0%]", "b.pak... [0%]", "a.pak... [50%]", "a.pak... [100%]", "c.pak", "c.pak"}));
}

}  // namespace
}  // namespace carrowind::testing
