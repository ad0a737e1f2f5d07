// Answers the modal dialogs a handler opens, the way a player would, and records what they
// showed.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

namespace carrowind::testing {

struct ShownDialog {
  QString title;
  // As the player reads it: without the invisible places to break a line.
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class DialogAnswerer : public QObject {
  Q_OBJECT

 public:
  DialogAnswerer();

  // Message boxes are answered with `button`.
  void answer_message_boxes_with(QMessageBox::StandardButton button);
  // The folder picker chooses `folder`, or is cancelled when it is nothing.
  void answer_folder_picker_with(std::optional<QString> folder);

  const std::vector<ShownDialog>& shown() const { return shown_; }

 private:
  void answer_active_dialog();

  QTimer poll_;
  QMessageBox::StandardButton message_box_button_ = QMessageBox::Ok;
  std::optional<QString> folder_;
  std::vector<ShownDialog> shown_;
};

}  // namespace carrowind::testing
