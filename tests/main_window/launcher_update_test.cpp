// The launcher's checks for its own updates through the window, against nginx.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "base/version.hpp"
#include "files/sha256.hpp"
#include "main_window/dialog_answerer.hpp"
#include "main_window/qt_text.hpp"
#include "main_window/running_thread.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"
#include "self_update/artifact_choice.hpp"
#include "publish.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/wait.hpp"

namespace carrowind::testing {
namespace {

// An empty result from poll() means the process has not ended, so the window sees a game that runs
// until the test takes it away.
class StillRunning : public PollableProcess {
 public:
  std::optional<int> poll() override { return std::nullopt; }
};

// Fixture for launcher checks against a local server. It serves a small shell script as the new
// launcher, and the script leaves a file behind when run, which shows whether the update was
// opened and from which folder.
class LauncherUpdateTest : public WindowTest {
 protected:
  LauncherUpdateTest() {
    // The download cache lives under the system temporary folder; each test gets its own.
    std::filesystem::create_directories(temp_root.path() / "tmp");
    ::setenv("TMPDIR", (temp_root.path() / "tmp").c_str(), 1);
    write_text(server.root() / "builds" / "launcher.sh", BUILD);
  }
  // The body runs before temp_root is destroyed, so TMPDIR stops naming the folder before the
  // folder goes.
  ~LauncherUpdateTest() override { ::unsetenv("TMPDIR"); }

  // A launcher manifest of `version` offering the stand-in build for this system.
  void publish_launcher(const std::string& version) {
    // Size and hash are taken from BUILD at the time of the call. A test that changes BUILD has to
    // rewrite the served file and publish afterwards, or the download will not match its manifest.
    const nlohmann::json manifest = {{"version", version},
                                     {"tag", "v" + version},
                                     {"generatedAt", "2026-12-15T00:00:00Z"},
                                     {"artifacts",
                                      {{{"os", "linux"},
                                        {"arch", current_arch()},
                                        {"url", server.http_url("/builds/launcher.sh")},
                                        {"file", "launcher.sh"},
                                        {"size", BUILD.size()},
                                        {"sha256", sha256_hex(BUILD)}}}}};
    write_text(server.root() / "launcher" / "launcher-manifest.json", manifest.dump());
  }

  // `extra` is pasted in just before the closing brace, so it must begin with a comma and hold
  // complete members, such as a further manifest URL.
  MainWindow& open_with_settings(const std::string& extra = "") {
    write_text(settings_file(), R"({"launcher_manifest_url": ")" + server.http_url("/launcher/launcher-manifest.json") +
                                    "\"" + extra + "}");
    return open_window();
  }

  void wait_for_check(MainWindow& w) {
    process_events_until([&] { return probe(w).launcher_check_finished(); });
  }
  // Leaves out the three lines a new window's log starts with, so an untouched log gives an empty
  // list.
  QStringList log_lines(const MainWindow& w) { return find_widgets(w).update_log->toPlainText().split('\n').mid(3); }

  // Records the folder it was started in, then ends.
  std::string BUILD =
      "#!/bin/sh\nexec >/dev/null 2>&1\nd=$(dirname \"$0\")\npwd > \"$d/opened.tmp\"\nmv \"$d/opened.tmp\" \"$d/opened.txt\"\n";
  TempDir temp_root;
  NginxServer server;
};

TEST_F(LauncherUpdateTest, ButtonCheckWhenCurrentAndWhenFailing) {
  // Offering the running version makes the check end without a download.
  publish_launcher(std::string(LAUNCHER_VERSION));
  MainWindow& w = open_with_settings();
  find_widgets(w).launcher_update_btn->click();
  EXPECT_FALSE(find_widgets(w).launcher_update_btn->isEnabled());
  EXPECT_FALSE(find_widgets(w).update_btn->isEnabled());
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "Checking launcher");
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Checking launcher " + qtext(LAUNCHER_VERSION));
  wait_for_check(w);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Launcher is up to date at " + qtext(LAUNCHER_VERSION) + ".");
  EXPECT_TRUE(find_widgets(w).progress_bar->isHidden());
  EXPECT_EQ(log_lines(w), (QStringList{"Checking launcher update... [START]", "Checking launcher update manifest...",
                                       "Launcher is current... [OK]"}));
  EXPECT_TRUE(find_widgets(w).launcher_update_btn->isEnabled());

  // With the manifest gone, the same button now meets a 404. A check the player asked for reports
  // it in a dialog, on the status line and in the log.
  std::filesystem::remove(server.root() / "launcher" / "launcher-manifest.json");
  DialogAnswerer answerer;
  find_widgets(w).launcher_update_btn->click();
  wait_for_check(w);
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Launcher Update");
  EXPECT_EQ(answerer.shown()[0].icon, QMessageBox::Warning);
  const QString message = answerer.shown()[0].text;
  EXPECT_TRUE(message.startsWith("HTTP 404 Not Found")) << message.toStdString();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Launcher update failed: " + message);
  EXPECT_EQ(log_lines(w).last(), "Launcher update failed... [" + message + "]");
}

TEST_F(LauncherUpdateTest, SilentStartupCheckLeavesNoTraceOrOneLine) {
  publish_launcher(std::string(LAUNCHER_VERSION));
  MainWindow& w = open_with_settings();
  // Kept for comparison: a silent check that finds nothing must leave the player's status line as
  // it was.
  const QString status = find_widgets(w).patch_status->text();
  EXPECT_TRUE(probe(w).start_launcher_update_check(/*silent=*/true));
  // The first check is still running, since no events have been processed. The second start is
  // refused, and without a dialog, which nothing here would answer.
  EXPECT_FALSE(probe(w).start_launcher_update_check(/*silent=*/false));
  wait_for_check(w);
  EXPECT_TRUE(log_lines(w).isEmpty());
  EXPECT_EQ(find_widgets(w).patch_status->text(), status);
  EXPECT_TRUE(find_widgets(w).progress_bar->isHidden());

  std::filesystem::remove(server.root() / "launcher" / "launcher-manifest.json");
  probe(w).start_launcher_update_check(/*silent=*/true);
  wait_for_check(w);
  // A silent failure leaves a single log line and opens no dialog, unlike the same failure from
  // the button.
  ASSERT_EQ(log_lines(w).size(), 1);
  EXPECT_TRUE(log_lines(w)[0].startsWith("Launcher update check skipped... [HTTP 404 Not Found"));
}

TEST_F(LauncherUpdateTest, DownloadedUpdateAsksAndNoKeepsTheLauncher) {
  // A version above the launcher's own makes the check download the build, verify it and ask the
  // player.
  publish_launcher("99.0.0");
  MainWindow& w = open_with_settings();
  DialogAnswerer answerer;
  answerer.answer_message_boxes_with(QMessageBox::No);
  find_widgets(w).launcher_update_btn->click();
  wait_for_check(w);
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Launcher Update Ready");
  EXPECT_EQ(answerer.shown()[0].text,
            "Launcher 99.0.0 has been downloaded and verified.\n\nOpen it now and close this launcher?");
  // Answering No ends the matter: the status tells of the download, and the launcher keeps
  // running.
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Launcher 99.0.0 downloaded.");
  EXPECT_EQ(find_widgets(w).progress_bar->format(), "Launcher update ready");
  EXPECT_EQ(find_widgets(w).progress_bar->value(), 100);
  EXPECT_TRUE(log_lines(w).contains("Launcher update 99.0.0 downloaded... [OK]"));
  EXPECT_FALSE(std::filesystem::exists(temp_root.path() / "tmp" / "opened.txt"));
}

TEST_F(LauncherUpdateTest, YesOpensTheBuildAndQuitsWithStatusZero) {
  publish_launcher("99.0.0");
  MainWindow& w = open_with_settings();
  DialogAnswerer answerer;
  answerer.answer_message_boxes_with(QMessageBox::Yes);
  // Queued so that it runs inside exec(): a quit requested before the loop starts has no effect.
  // The check is silent, yet a downloaded update still asks its question.
  QTimer::singleShot(0, &w, [&w] { probe(w).start_launcher_update_check(/*silent=*/true); });
  // A safety net: the loop must end by the launcher quitting, long before this fires.
  QTimer::singleShot(30000, [] { QApplication::exit(3); });
  // Status 0 comes from the launcher quitting by itself; the safety net would give 3.
  EXPECT_EQ(QApplication::exec(), 0);
  // The launcher quits from the handler of its check's last signal, before the check's thread has
  // ended; the launcher ends its process without tearing the window down (end_process_if_jobs_run),
  // and the test's window goes only once that thread has ended.
  wait_for_check(w);
  const auto cache = temp_root.path() / "tmp" / "carrowind-launcher" / "updates";
  std::filesystem::path opened;
  // The build is a separate process, so its file may appear some time after the launcher has quit.
  // The script writes opened.tmp and then renames it, so opened.txt is complete as soon as it can
  // be found.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
      if (entry.path().filename() == "opened.txt") {
        opened = entry.path();
        return true;
      }
    }
    return false;
  }));
  // The script recorded its working directory with pwd, which adds the newline. The match shows
  // the build was started in its own folder.
  EXPECT_EQ(read_text(opened), opened.parent_path().string() + "\n");
}

TEST_F(LauncherUpdateTest, ABuildThatCannotBeStartedLeavesTheLauncherRunning) {
  // BUILD is replaced in the same statement that serves it, so the manifest published next carries
  // the matching size and hash. The download therefore passes verification and the failure comes
  // from starting it: the text is neither a binary nor a script with a #! line.
  write_text(server.root() / "builds" / "launcher.sh", BUILD = "not a program at all\n");
  publish_launcher("99.0.0");
  MainWindow& w = open_with_settings();
  DialogAnswerer answerer;
  answerer.answer_message_boxes_with(QMessageBox::Yes);
  find_widgets(w).launcher_update_btn->click();
  wait_for_check(w);
  // The first dialog is the question answered with Yes, the second reports that the start failed.
  ASSERT_EQ(answerer.shown().size(), 2U);
  EXPECT_EQ(answerer.shown()[1].title, "Launcher Update");
  EXPECT_TRUE(answerer.shown()[1].text.startsWith("Could not open the launcher update:\nExec format error: "))
      << answerer.shown()[1].text.toStdString();
  EXPECT_TRUE(
      find_widgets(w).patch_status->text().startsWith("Launcher update could not be opened: Exec format error: "));
}

TEST_F(LauncherUpdateTest, RefusedWhileAGameUpdateRuns) {
  MainWindow& w = open_with_settings();
  DialogAnswerer answerer;
  {
    testing::RunningThread update([&] { probe(w).set_update_thread(nullptr); });
    probe(w).set_update_thread(&update.thread);
    // click() does nothing on a disabled button. Enabling it by hand lets the click reach the
    // handler, whose own refusal is tested here.
    find_widgets(w).launcher_update_btn->setEnabled(true);
    find_widgets(w).launcher_update_btn->click();
    // A silent start is refused as well but shows nothing, which is why one dialog is counted
    // below.
    EXPECT_FALSE(probe(w).start_launcher_update_check(/*silent=*/true));
  }
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].text, "Finish the game update before checking the launcher.");
  EXPECT_TRUE(probe(w).launcher_check_finished());
}

TEST_F(LauncherUpdateTest, PeriodicCheckDefersTheUpdateThenUpdatesTheGame) {
  publish_launcher("99.0.0");
  const std::string game_url =
      publish_files(server.root(), server.http_url(""), "2.0.0", {{platform_game_executable_name(), "new game build"}});
  MainWindow& w = open_with_settings(R"(, "manifest_url": ")" + game_url + "\"");
  // Automatic updates do not install a missing game, so one has to be in place for the last part
  // of this test.
  install_game();

  // Each of the next two calls meets one thing that holds the checks, first a running game and
  // then an open dialog. Both are removed before the third call, which goes through.
  probe(w).set_game_process(std::make_unique<StillRunning>());
  probe(w).on_periodic_update_check();
  EXPECT_EQ(log_lines(w), QStringList{"Automatic update check skipped... [BUSY]"});
  probe(w).set_game_process(nullptr);

  // An unanswered dialog (an earlier check's failure) holds the checks: none piles up behind it.
  {
    // show() returns at once, unlike exec(), so the test carries on with the box open; leaving the
    // scope destroys it. An answerer would be wrong here, as the box has to stay unanswered.
    QMessageBox unanswered(QMessageBox::Critical, "Update failed", "earlier failure", QMessageBox::Ok, &w);
    unanswered.setModal(true);
    unanswered.show();
    probe(w).on_periodic_update_check();
    EXPECT_TRUE(probe(w).update_finished() && probe(w).launcher_check_finished());
  }
  EXPECT_EQ(log_lines(w),
            (QStringList{"Automatic update check skipped... [BUSY]", "Automatic update check skipped... [BUSY]"}));

  probe(w).on_periodic_update_check();
  // The launcher is checked first, and the game update is remembered until that check has ended.
  EXPECT_TRUE(probe(w).auto_game_update_pending());
  // Waiting for the start line comes first. Between the end of the launcher check and the start of
  // the game update both threads may be absent, and the second wait alone could then end too
  // early.
  process_events_until([&] { return log_lines(w).contains("Automatic game update check... [START]"); });
  process_events_until([&] { return probe(w).update_finished() && probe(w).launcher_check_finished(); });
  const QStringList lines = log_lines(w);
  const QStringList expected = {"Automatic update check skipped... [BUSY]",
                                "Automatic update check skipped... [BUSY]",
                                "Automatic update check... [START]",
                                "Launcher update 99.0.0 downloaded... [OK]",
                                "Launcher update prompt deferred during automatic check... [OK]",
                                "Automatic game update check... [START]"};
  // The newer launcher is downloaded but its question is put off, so no dialog stands between the
  // check and the game update.
  EXPECT_EQ(lines.mid(0, 6), expected);
  // "new game build" is 14 bytes long, so this line shows that the published game replaced the
  // installed one.
  EXPECT_TRUE(lines.contains("Downloaded 1 files (14 B)... [OK]")) << lines.join('\n').toStdString();
  EXPECT_FALSE(probe(w).auto_game_update_pending());
}

}  // namespace
}  // namespace carrowind::testing
