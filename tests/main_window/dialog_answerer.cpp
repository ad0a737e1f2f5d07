#include "main_window/dialog_answerer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>

namespace carrowind::testing {

DialogAnswerer::DialogAnswerer() {
  // Dialogs run their own event loop, in which this timer keeps firing.
  poll_.setInterval(5);
  connect(&poll_, &QTimer::timeout, this, &DialogAnswerer::answer_active_dialog);
  poll_.start();
}

void DialogAnswerer::answer_message_boxes_with(QMessageBox::StandardButton button) { message_box_button_ = button; }

void DialogAnswerer::answer_folder_picker_with(std::optional<QString> folder) { folder_ = std::move(folder); }

void DialogAnswerer::answer_active_dialog() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) {
    return;
  }
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    shown_.push_back({box->windowTitle(), QString(box->text()).remove(QChar(0x200B)), box->icon()});
    if (QAbstractButton* button = box->button(message_box_button_)) {
      button->click();
    } else {
      box->reject();
    }
    return;
  }
  if (auto* picker = qobject_cast<QFileDialog*>(modal)) {
    shown_.push_back({picker->windowTitle(), picker->directory().absolutePath(), QMessageBox::NoIcon});
    if (folder_) {
      picker->selectFile(*folder_);
      // Pressing Enter in the picker chooses what is typed in it, as the Choose button does.
      QMetaObject::invokeMethod(picker, "accept");
    } else {
      picker->reject();
    }
  }
}

}  // namespace carrowind::testing
