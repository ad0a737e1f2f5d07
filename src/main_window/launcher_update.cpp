// The launcher's checks for its own updates (at start, on the button, every fifteen minutes)
// and the automatic game update that follows the periodic one.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "base/version.hpp"
#include "self_update/build_opening.hpp"
#include "self_update/build_verification.hpp"
#include "self_update/launcher_update_checker.hpp"
#include "settings/update_policy.hpp"
#include "job_thread.hpp"
#include "launcher_update_worker.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

// The first timeout comes after a whole interval. The check soon after start has its own timer,
// set up in the constructor.
void MainWindow::start_auto_update_timer() {
  auto_update_timer_ = new QTimer(this);
  auto_update_timer_->setInterval(AUTO_UPDATE_INTERVAL_MS);
  auto_update_timer_->setSingleShot(false);
  connect(auto_update_timer_, &QTimer::timeout, this, &MainWindow::on_periodic_update_check);
  auto_update_timer_->start();
}

void MainWindow::on_launcher_update_clicked() { start_launcher_update_check(/*silent=*/false); }

// The two flags are independent: silent keeps the check's progress out of the window, while prompt
// decides whether a finished download asks to be opened. Returns true only when a worker was
// started, so after false no teardown will follow and the caller must carry on by itself.
bool MainWindow::start_launcher_update_check(bool silent, bool prompt) {
  if (is_launcher_update_running()) {
    return false;
  }
  if (is_update_running()) {
    if (!silent) {
      QMessageBox::information(this, "Launcher Update", "Finish the game update before checking the launcher.");
    }
    return false;
  }
  // The handlers run later, from queued signals, and read the mode from these fields. They must be
  // set before the thread starts, and they hold until clear_launcher_update_worker resets them.
  launcher_update_silent_ = silent;
  launcher_update_prompt_ = prompt;
  if (!silent) {
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setFormat("Checking launcher");
    progress_bar_->show();
    patch_status_->setText("Checking launcher " + qtext(LAUNCHER_VERSION));
    append_update_log("Checking launcher update... [START]");
  }
  // Disabled for a silent check too, since a game update must not start beside it.
  // start_game_update also refuses while a check is running.
  launcher_update_btn_->setEnabled(false);
  update_btn_->setEnabled(false);
  reset_settings_btn_->setEnabled(false);
  channel_combo_->setEnabled(false);

  launcher_update_worker_ = new LauncherUpdateWorker(config_.launcher_manifest_url, std::string(LAUNCHER_VERSION),
                                                     launcher_signing_public_key_, http_options_);
  connect(launcher_update_worker_, &LauncherUpdateWorker::status, this, &MainWindow::on_launcher_update_status);
  connect(launcher_update_worker_, &LauncherUpdateWorker::progress, this, &MainWindow::on_launcher_update_progress);
  connect(launcher_update_worker_, &LauncherUpdateWorker::finished, this, &MainWindow::on_launcher_update_downloaded);
  connect(launcher_update_worker_, &LauncherUpdateWorker::not_available, this,
          &MainWindow::on_launcher_update_not_available);
  connect(launcher_update_worker_, &LauncherUpdateWorker::failed, this, &MainWindow::on_launcher_update_failed);
  // This job has three endings, and each must be listed. Without not_available, a check that finds
  // nothing new would leave its thread running, and the game update waiting for the teardown would
  // never start.
  launcher_update_thread_ =
      start_job(this, launcher_update_worker_, &MainWindow::clear_launcher_update_worker,
                &LauncherUpdateWorker::finished, &LauncherUpdateWorker::not_available, &LauncherUpdateWorker::failed);
  return true;
}

void MainWindow::on_launcher_update_status(const QString& message) {
  if (launcher_update_silent_) {
    return;
  }
  patch_status_->setText(message);
  append_update_log(message);
}

void MainWindow::on_launcher_update_progress(const QString& path, qint64 done, qint64 total) {
  // The launcher check writes no progress lines to the log.
  if (!launcher_update_silent_) {
    show_transfer_progress(path, done, total);
  }
}

void MainWindow::on_launcher_update_not_available(const QString& message) {
  if (launcher_update_silent_) {
    return;
  }
  progress_bar_->hide();
  patch_status_->setText(message);
  append_update_log("Launcher is current... [OK]");
}

// A silent failure still leaves a line in the log but opens no dialog. Otherwise a player without
// a connection would be met by a box from a check they never asked for.
void MainWindow::on_launcher_update_failed(const QString& message) {
  if (launcher_update_silent_) {
    append_update_log("Launcher update check skipped... [" + message + "]");
    return;
  }
  progress_bar_->hide();
  patch_status_->setText("Launcher update failed: " + message);
  append_update_log("Launcher update failed... [" + message + "]");
  QMessageBox::warning(this, "Launcher Update", with_path_breaks(message));
}

// A downloaded build is logged in silent mode as well; only the progress bar is left alone. What
// follows depends on the prompt flag, not on the silent one.
void MainWindow::on_launcher_update_downloaded(const LauncherUpdateDownload& download) {
  const QString version = qtext(download.update.manifest.version);
  if (!launcher_update_silent_) {
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(100);
    progress_bar_->setFormat("Launcher update ready");
  }
  append_update_log("Launcher update " + version + " downloaded... [OK]");
  // The periodic check stops here without a question. Nothing about the download is kept in the
  // window, so pressing the button runs the check again from the beginning.
  if (!launcher_update_prompt_) {
    patch_status_->setText("Launcher " + version + " downloaded. Click Launcher Update to install.");
    append_update_log("Launcher update prompt deferred during automatic check... [OK]");
    return;
  }
  // The question is modal but the event loop goes on; nothing after it reads the mode fields,
  // which the teardown may reset meanwhile.
  const auto answer = QMessageBox::question(
      this, "Launcher Update Ready",
      "Launcher " + version + " has been downloaded and verified.\n\nOpen it now and close this launcher?",
      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) {
    patch_status_->setText("Launcher " + version + " downloaded.");
    return;
  }
  try {
    // The cache lies in a shared temporary folder: the build is checked again just before use.
    verify_launcher_build(download.path, download.update.artifact, launcher_signing_public_key_);
    open_launcher_update_artifact(download.path);
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    patch_status_->setText("Launcher update could not be opened: " + text);
    QMessageBox::warning(this, "Launcher Update", "Could not open the launcher update:\n" + with_path_breaks(text));
    return;
  }
  // Reached only when the build was opened without an exception; every other path returns earlier
  // and keeps this launcher running.
  QApplication::quit();
}

// Runs after each of the three endings, once the thread has finished. Besides releasing the
// controls, it is the link that lets a periodic check go on to the game update.
void MainWindow::clear_launcher_update_worker() {
  launcher_update_thread_ = nullptr;
  launcher_update_worker_ = nullptr;
  const bool game_update_pending = auto_game_update_after_launcher_check_;
  // Back to the resting values, so the mode of a periodic check does not linger after it.
  launcher_update_silent_ = false;
  launcher_update_prompt_ = true;
  const bool updating = is_update_running();
  launcher_update_btn_->setEnabled(!updating);
  update_btn_->setEnabled(!updating);
  reset_settings_btn_->setEnabled(!updating);
  channel_combo_->setEnabled(!updating);
  if (game_update_pending) {
    // Queued rather than called, so the game update starts from the event loop after this teardown
    // has returned.
    QTimer::singleShot(0, this, &MainWindow::start_pending_auto_game_update);
  }
}

// Checks the launcher first and the game second, as the two jobs exclude each other. The second
// step is remembered in auto_game_update_after_launcher_check_ and taken up by
// clear_launcher_update_worker.
void MainWindow::on_periodic_update_check() {
  const bool updating = is_update_running();
  const bool checking = is_launcher_update_running();
  const bool game_running = is_game_process_running();
  // A dialog the player has not answered yet (an earlier automatic update's failure, say) runs
  // this check inside its own event loop: starting another would stack dialogs, and their event
  // loops, one more every interval for as long as nobody is there to answer.
  const bool awaiting_answer = QApplication::activeModalWidget() != nullptr;
  if (awaiting_answer || !can_start_periodic_update_check(updating, checking, game_running)) {
    append_update_log("Automatic update check skipped... [BUSY]");
    return;
  }
  append_update_log("Automatic update check... [START]");
  // Set before the check starts because the teardown reads it. With no game installed it is false,
  // and only the launcher is checked.
  auto_game_update_after_launcher_check_ = is_game_installed();
  if (!start_launcher_update_check(/*silent=*/true, /*prompt=*/false)) {
    // A check that did not start has no teardown to take up the flag, so the game update is tried
    // at once.
    start_pending_auto_game_update();
  }
}

void MainWindow::start_pending_auto_game_update() {
  if (!auto_game_update_after_launcher_check_) {
    return;
  }
  // Cleared before the attempt, so one periodic check leads to at most one automatic game update.
  // If it stayed set, the teardown of a later manual launcher check would start another.
  auto_game_update_after_launcher_check_ = false;
  // Every refusal gets the same log line, whether a job is already running or the update policy
  // said no.
  if (!start_game_update(/*automatic=*/true)) {
    append_update_log("Automatic game update skipped... [BUSY]");
  }
}

}  // namespace carrowind
