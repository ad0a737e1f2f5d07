// Starting the game and resetting its saved display settings.
#include <QLabel>
#include <QMessageBox>

#include "game/game_launch.hpp"
#include "game/game_settings.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

bool MainWindow::is_game_process_running() const {
  // The namespace prefix is needed, since the bare name would find this member. The handle is null
  // until a launch from this window has succeeded, so the executable's path is passed along with
  // it.
  return carrowind::is_game_process_running(game_process_.get(), game_executable_path());
}

// The checks run in the order install, token, launch, so a missing game is reported before the
// player is asked to sign in.
void MainWindow::on_play() {
  if (!is_game_installed()) {
    QMessageBox::warning(this, "Game Not Installed",
                         "Game executable not found at " + native_path_qtext(game_executable_path()) + ".");
    // The executable may have gone since the last refresh, so the buttons and the status text are
    // derived again.
    update_launcher_state();
    return;
  }
  // On false, ensure_token has already shown its message. On true, session_ holds a value, which
  // the dereference below relies on.
  if (!ensure_token()) {
    return;
  }
  try {
    // When launch_game throws, the assignment does not happen and game_process_ keeps its former
    // handle.
    game_process_ = launch_game(game_location(config_), session_->id_token);
  } catch (const LaunchError& error) {
    QMessageBox::critical(this, "Launch failed", with_path_breaks(QString::fromUtf8(error.what())));
    return;
  }
  patch_status_->setText("Game launched.");
  append_update_log("Launching game... [OK]");
}

void MainWindow::on_reset_settings_clicked() {
  // The same two conditions disable the button in update_launcher_state; they are tested again
  // here before anything is touched.
  if (is_update_running() || is_launcher_update_running()) {
    QMessageBox::information(this, "Reset Settings", "Finish the current update before resetting game settings.");
    return;
  }
  if (is_game_process_running()) {
    QMessageBox::warning(this, "Reset Settings", "Close Project Orvek before resetting saved game settings.");
    return;
  }
  const auto answer = QMessageBox::question(
      this, "Reset Settings",
      "Reset saved display settings for Project Orvek?\n\nThis keeps auth, saves, installs, and launcher settings "
      "intact.",
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // No is the default button, so pressing Enter straight away leaves the settings alone.
  if (answer != QMessageBox::Yes) {
    return;
  }
  ResetSettingsResult result;
  try {
    result = reset_game_user_settings();
  } catch (const ResetSettingsError& error) {
    const QString message = QString::fromUtf8(error.what());
    append_update_log("Reset game settings failed... [" + message + "]");
    QMessageBox::critical(this, "Reset Settings", with_path_breaks(message));
    return;
  }
  // One result can list both renamed and missing files, so both lists are logged before the
  // summary below.
  for (const RenamedSettingsFile& file : result.renamed) {
    append_update_log("Reset game settings... [" + native_path_qtext(file.original_path) + " -> " +
                      native_path_qtext(file.backup_path) + "]");
  }
  for (const std::filesystem::path& path : result.missing) {
    append_update_log("Reset game settings skipped... [" + native_path_qtext(path) + " missing]");
  }
  // This text stays on the status tile until the next update_launcher_state replaces it.
  if (result.changed()) {
    patch_status_->setText("GAME SETTINGS RESET\nCARROWIND");
    QMessageBox::information(this, "Reset Settings",
                             "Saved display settings were reset. Project Orvek will recreate defaults on next launch.");
  } else {
    patch_status_->setText("NO GAME SETTINGS FOUND\nCARROWIND");
    QMessageBox::information(this, "Reset Settings", "No saved display settings were found.");
  }
}

}  // namespace carrowind
