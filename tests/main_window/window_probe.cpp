/*
 * Collects a window's widgets for the tests, by object name where that is enough and otherwise by
 * button text or by whether a field hides its typing. A search that finds nothing throws, so
 * find_widgets returns a complete set of pointers or none. The widgets stay the window's own, and
 * the pointers hold only as long as it lives.
 */
#include "main_window/window_probe.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>
#include <string>

namespace carrowind {
namespace {

// findChild matches the class as well as the name, so a widget with the right name but another
// class is reported as missing too.
template <typename T>
T* named(const QWidget& window, const char* name) {
  T* found = window.findChild<T*>(name);
  if (found == nullptr) {
    throw std::runtime_error(std::string("The window has no widget named ") + name);
  }
  return found;
}

// The text must match exactly, case included, and the first match wins. A button whose text
// changes, such as the update button with its channel, has to be found by name.
QPushButton* button_saying(const QWidget& window, const QString& text) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->text() == text) {
      return button;
    }
  }
  throw std::runtime_error("The window has no button saying " + text.toStdString());
}

// The sign-in fields share their look; the password field hides what is typed.
QLineEdit* login_field(const QWidget& window, bool password) {
  // The mode is read at the time of the call.
  for (QLineEdit* field : window.findChildren<QLineEdit*>("loginField")) {
    if ((field->echoMode() == QLineEdit::Password) == password) {
      return field;
    }
  }
  throw std::runtime_error(password ? "The window has no password field" : "The window has no email field");
}

}  // namespace

WindowWidgets find_widgets(const MainWindow& window) {
  WindowWidgets widgets;
  widgets.launcher_shell = named<QFrame>(window, "launcherShell");
  widgets.title_bar = named<QWidget>(window, "titleBar");
  widgets.main_page = named<QWidget>(window, "contentViewport");
  widgets.bottom_bar = named<QFrame>(window, "bottomBar");
  widgets.news_frame = named<QFrame>(window, "newsPanel");
  widgets.login_panel = named<QFrame>(window, "loginPanel");
  widgets.email_input = login_field(window, false);
  widgets.password_input = login_field(window, true);
  widgets.login_btn = button_saying(window, "Log In");
  widgets.signup_btn = button_saying(window, "Create Account");
  widgets.dev_token_btn = named<QPushButton>(window, "devTokenButton");
  widgets.auth_status = named<QLabel>(window, "authStatus");
  widgets.account_widget = named<QFrame>(window, "accountPanel");
  widgets.account_email = named<QLabel>(window, "accountEmail");
  widgets.signout_btn = button_saying(window, "Sign out");
  widgets.patch_status = named<QLabel>(window, "patchStatus");
  widgets.install_dir_label = named<QLabel>(window, "installDirLabel");
  widgets.channel_combo = named<QComboBox>(window, "channelSelect");
  widgets.change_install_dir_btn = button_saying(window, "Change");
  widgets.launcher_update_btn = button_saying(window, "Launcher Update");
  widgets.update_btn = named<QPushButton>(window, "updateButton");
  widgets.reset_settings_btn = named<QPushButton>(window, "resetSettingsButton");
  widgets.update_log = named<QPlainTextEdit>(window, "updateLog");
  widgets.progress_bar = named<QProgressBar>(window, "updateProgress");
  widgets.play_btn = named<QPushButton>(window, "playButton");
  return widgets;
}

// The periodic timer is left running: its first tick is 15 minutes away, and the structure tests
// expect it to be active.
void MainWindowProbe::hold_start_up_timers() const {
  window_.silent_sign_in_timer_->stop();
  window_.startup_check_timer_->stop();
}

}  // namespace carrowind
