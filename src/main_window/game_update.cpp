// Installing and updating the game: the Update button, the worker's reports, the teardown.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <algorithm>

#include "base/text.hpp"
#include "settings/update_policy.hpp"
#include "job_thread.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "update_worker.hpp"

namespace carrowind {

void MainWindow::on_update_clicked() { start_game_update(/*automatic=*/false); }

// Returns true only when a worker was started, and a refusal leaves the widgets as they were. An
// automatic refusal is silent here because start_pending_auto_game_update logs it. A manual one
// explains itself only when a launcher check is in the way.
bool MainWindow::start_game_update(bool automatic) {
  if (is_update_running()) {
    return false;
  }
  if (automatic) {
    const bool installed = is_game_installed();
    const bool updating = is_update_running();
    const bool checking = is_launcher_update_running();
    const bool game_running = is_game_process_running();
    if (!should_auto_update_game(installed, updating, checking, game_running)) {
      return false;
    }
  } else if (is_launcher_update_running()) {
    QMessageBox::information(this, "Update", "Finish the launcher update check before updating the game.");
    return false;
  }

  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setFormat(automatic ? "Starting auto update" : "Starting update");
  progress_bar_->show();
  // The map holds the last percent logged for each path. Left over from an earlier run, an entry
  // of 100 would swallow the line of a file that reports 100 straight away in this one.
  update_progress_log_state_.clear();
  patch_status_->setText(QString(automatic ? "Auto updating" : "Updating") + " from " + qtext(config_.manifest_url));
  append_update_log(automatic ? "Automatic game update check... [START]" : "Checking files... [START]");
  // These stay disabled until clear_update_worker runs, which happens after success and failure
  // alike, so the end handlers need not switch them back.
  update_btn_->setEnabled(false);
  play_btn_->setEnabled(false);
  reset_settings_btn_->setEnabled(false);
  channel_combo_->setEnabled(false);

  // The player who presses Update asks for every file to be read; an automatic update, every
  // quarter hour while the launcher is open, trusts the record of files nothing has touched.
  update_worker_ = new UpdateWorker(config_.install_dir, config_.manifest_url, platform_key(),
                                    release_trust(config_.update_channel, game_signing_public_keys_), http_options_,
                                    automatic ? FileCheck::trust_record : FileCheck::full);
  // start_job moves the worker to another thread, so its signals reach these slots as queued
  // events on the window's thread. That is what lets the handlers touch widgets.
  connect(update_worker_, &UpdateWorker::status, this, &MainWindow::on_update_status);
  connect(update_worker_, &UpdateWorker::progress, this, &MainWindow::on_update_progress);
  connect(update_worker_, &UpdateWorker::finished, this, &MainWindow::on_update_finished);
  connect(update_worker_, &UpdateWorker::failed, this, &MainWindow::on_update_failed);
  // The two signals named last are the ones that end the thread. An outcome missing from the list
  // would leave the thread in its event loop, and clear_update_worker would never run.
  update_thread_ =
      start_job(this, update_worker_, &MainWindow::clear_update_worker, &UpdateWorker::finished, &UpdateWorker::failed);
  return true;
}

void MainWindow::on_update_status(const QString& message) {
  patch_status_->setText(message);
  append_update_log(message);
}

// Shared by the game and launcher updates. Returns the percent shown, or -1 when the total is
// unknown.
int MainWindow::show_transfer_progress(const QString& path, qint64 done, qint64 total) {
  if (total <= 0) {
    // An empty range turns the bar into Qt's busy indicator, which shows activity without a
    // percentage.
    progress_bar_->setRange(0, 0);
    progress_bar_->setFormat(path);
    return -1;
  }
  // The product is worked out in 64 bits, as 32 would overflow beyond about 21 MB. Division rounds
  // down, so 1999 of 2000 bytes gives 99 and 100 appears only once everything has arrived. More
  // bytes than announced still give 100.
  const int percent = static_cast<int>(std::clamp<qint64>(done * 100 / total, 0, 100));
  // The range is set again each time because a preceding file without a size may have left the bar
  // in its busy state.
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(percent);
  progress_bar_->setFormat(path + " " + QString::number(percent) + "%");
  return percent;
}

void MainWindow::on_update_progress(const QString& path, qint64 done, qint64 total) {
  const int percent = show_transfer_progress(path, done, total);
  if (percent < 0) {
    // Without a size every piece gets its line.
    append_update_log(path);
    return;
  }
  const auto logged = update_progress_log_state_.constFind(path);
  // Logs a path only when its percent differs from the last one logged. A 1000-byte file reported
  // byte by byte gives one line for bytes 10 to 19, all at 1%, instead of ten.
  if (logged == update_progress_log_state_.constEnd() || logged.value() != percent) {
    update_progress_log_state_.insert(path, percent);
    append_update_log(path + "... [" + QString::number(percent) + "%]");
  }
}

void MainWindow::on_update_finished(const UpdateResult& result) {
  // The last progress report may have left the range at 0 to 0, where a value of 100 would not
  // show as a full bar.
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(100);
  progress_bar_->setFormat("Update complete");
  const QString version = qtext(one_line(result.release_version));
  const QString skipped = "Skipped " + QString::number(result.files_skipped) + " files (" +
                          qtext(format_bytes(result.bytes_skipped)) + ")... [OK]";
  // The plan's counts are logged only when something was downloaded. Otherwise the skipped files
  // alone tell the result.
  if (result.files_downloaded != 0) {
    const QString downloaded =
        QString::number(result.files_downloaded) + " files (" + qtext(format_bytes(result.bytes_to_download)) + ")";
    patch_status_->setText("Updated " + downloaded + " to " + version + ".");
    append_update_log("Downloaded " + downloaded + "... [OK]");
    append_update_log(skipped);
    append_update_log("Plan details: " + QString::number(result.missing_files) + " missing, " +
                      QString::number(result.changed_files) + " changed, " +
                      QString::number(result.size_mismatch_files) + " size mismatch.");
  } else {
    patch_status_->setText("Game is up to date at " + version + ".");
    append_update_log(skipped);
    append_update_log("System initialized... [OK]");
  }
}

void MainWindow::on_update_failed(const QString& message) {
  progress_bar_->hide();
  // Called before the status text is set, so the failure message stands whatever this call writes
  // to the window.
  update_launcher_state();
  patch_status_->setText("Update failed: " + message);
  append_update_log("Update failed... [" + message + "]");
  // Comes last because the box runs its own event loop until it is answered. The status and log
  // are already in place by then, and clear_update_worker may run while the box is still open.
  QMessageBox::critical(this, "Update failed", with_path_breaks(message));
}

// Runs once the thread has finished, whichever way the job ended. start_job has both objects
// deleted at that point, so the pointers are dropped here before they can dangle.
void MainWindow::clear_update_worker() {
  update_thread_ = nullptr;
  update_worker_ = nullptr;
  // Worked out afresh instead of simply switched on, since the sign-in and the installation may
  // have changed while the job ran.
  play_btn_->setEnabled(play_enabled_for_state(has_auth_session(), is_game_installed(), is_update_running()));
  const bool checking = is_launcher_update_running();
  // A launcher check keeps these controls disabled for itself. If one is running they stay off,
  // and clear_launcher_update_worker releases the ones that check had disabled.
  update_btn_->setEnabled(!checking);
  change_install_dir_btn_->setEnabled(!checking);
  reset_settings_btn_->setEnabled(!checking);
  channel_combo_->setEnabled(!checking);
}

}  // namespace carrowind
