// What the window shows and allows, derived from sign-in, install and job state.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <system_error>

#include "settings/update_policy.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

// Tests that a session is present, not that its token is still valid. An expired one counts as
// signed in here, and ensure_token deals with it when Play is pressed.
bool MainWindow::has_auth_session() const { return session_.has_value(); }

bool MainWindow::is_signed_in() const { return has_auth_session(); }

std::filesystem::path MainWindow::game_executable_path() const { return config_.resolved_game_executable_path(); }

bool MainWindow::is_game_installed() const {
  // A folder counts: the macOS game is an application bundle.
  std::error_code error;
  // The overload with an error code does not throw on a file system error but returns false, so a
  // path that cannot be examined counts as not installed.
  return std::filesystem::exists(game_executable_path(), error);
}

// A thread object that has not started or has already finished does not count. The pointer has to
// be null or point to a live thread, since it is dereferenced here.
bool MainWindow::is_update_running() const { return update_thread_ != nullptr && update_thread_->isRunning(); }

bool MainWindow::is_launcher_update_running() const {
  return launcher_update_thread_ != nullptr && launcher_update_thread_->isRunning();
}

// Reads all the state first and then sets the controls from it, so it can be called after any
// change and as often as needed.
void MainWindow::update_launcher_state() {
  const bool signed_in = has_auth_session();
  const bool installed = is_game_installed();
  const bool updating = is_update_running();
  const bool checking = is_launcher_update_running();

  play_btn_->setEnabled(play_enabled_for_state(signed_in, installed, updating));
  update_btn_->setEnabled(!updating && !checking);
  // A launcher check does not lock the install folder, unlike the four controls below and above
  // that also test for it.
  change_install_dir_btn_->setEnabled(!updating);
  reset_settings_btn_->setEnabled(!updating && !checking);
  launcher_update_btn_->setEnabled(!updating && !checking);
  channel_combo_->setEnabled(!updating && !checking);

  update_install_dir_label();
  update_channel_ui();
  // The buttons and labels above are refreshed during an update too; just the status text is left
  // alone.
  if (updating) {
    // The running update owns the status tile until it ends.
    return;
  }
  // The missing game comes first: with neither a game nor a session, the tile says UPDATE
  // REQUIRED, not SIGN IN TO PLAY.
  if (!installed) {
    patch_status_->setText("UPDATE REQUIRED\nCARROWIND");
  } else if (!signed_in) {
    patch_status_->setText("SIGN IN TO PLAY\nCARROWIND");
  } else {
    patch_status_->setText("READY TO PLAY\nCARROWIND");
  }
}

void MainWindow::update_install_dir_label() {
  const QString text = "Install: " + native_path_qtext(config_.install_dir);
  install_dir_label_->setText(text);
  install_dir_label_->setToolTip(text);
}

void MainWindow::update_channel_ui() {
  const int index = channel_combo_->findData(qtext(config_.update_channel));
  // findData gives -1 for a channel the box does not list; the selection then stays as it is.
  if (index >= 0 && index != channel_combo_->currentIndex()) {
    // Setting the index from code must not pass for a choice by the player, so the box's signals
    // are held back until the end of this block.
    const QSignalBlocker blocker(channel_combo_);
    channel_combo_->setCurrentIndex(index);
  }
  // Refreshed even when the index did not move, as after a choice in the box itself, where the
  // selection already matches but the button still names the old channel.
  const QString manifest_url = qtext(config_.manifest_url);
  channel_combo_->setToolTip(manifest_url);
  update_btn_->setText("UPDATE FROM\n" + qtext(update_channel_button_label(config_.update_channel)));
  update_btn_->setToolTip(manifest_url);
}

}  // namespace carrowind
