// The install folder and update channel controls of the status tile.
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

void MainWindow::on_change_install_dir() {
  if (is_update_running()) {
    return;
  }
  // The picker starts in the current install folder.
  QFileDialog picker(this, "Select Game Install Folder", native_path_qtext(config_.install_dir));
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly, true);
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
    return;
  }
  const QString chosen = picker.selectedFiles().constFirst();
  if (chosen.isEmpty()) {
    return;
  }
  try {
    // The labels and the log are touched after this call has returned, so a failed save leaves
    // them as they were.
    config_.set_install_dir(path_from_qtext(chosen));
  } catch (const std::exception& error) {
    QMessageBox::critical(this, "Install Location",
                          "Could not save install location: " + with_path_breaks(QString::fromUtf8(error.what())));
    return;
  }
  update_install_dir_label();
  // This has to come before the message below, because it writes its own text to patch_status_ and
  // would replace the message.
  update_launcher_state();
  // Read back from config_ rather than from the picker, so the text shows the folder now in force.
  const QString folder = native_path_qtext(config_.install_dir);
  patch_status_->setText("Install location set to " + folder + ".");
  append_update_log("Install path set... [" + folder + "]");
}

void MainWindow::on_update_channel_changed() {
  if (is_update_running()) {
    return;
  }
  const QVariant selected = channel_combo_->currentData();
  // An empty box has index -1 and invalid data; neither may reach the configuration as a channel
  // key.
  if (channel_combo_->currentIndex() < 0 || selected.typeId() != QMetaType::QString) {
    return;
  }
  const std::string key = selected.toString().toStdString();
  // Choosing the current channel again saves and logs nothing.
  if (key == config_.update_channel) {
    update_channel_ui();
    return;
  }
  try {
    config_.set_update_channel(key);
  } catch (const std::exception& error) {
    QMessageBox::critical(this, "Update Channel",
                          "Could not save update channel: " + with_path_breaks(QString::fromUtf8(error.what())));
    // The box already shows the refused choice; this sets it back to the channel config_ holds.
    update_channel_ui();
    return;
  }
  update_channel_ui();
  patch_status_->setText(qtext(update_channel_label(config_.update_channel)) + " channel selected.");
  // Logs the manifest address as it stands after the change, not the channel's key.
  append_update_log("Update channel set... [" + qtext(config_.manifest_url) + "]");
}

}  // namespace carrowind
