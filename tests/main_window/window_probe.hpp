// How tests reach the window: its widgets as a player finds them (by the names the stylesheet
// knows them by, or by their texts), and one accessor for the state behind them.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "main_window/main_window.hpp"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

namespace carrowind {

struct WindowWidgets {
  QFrame* launcher_shell = nullptr;
  QWidget* title_bar = nullptr;
  QWidget* main_page = nullptr;
  QFrame* bottom_bar = nullptr;
  QFrame* news_frame = nullptr;
  QFrame* login_panel = nullptr;
  QLineEdit* email_input = nullptr;
  QLineEdit* password_input = nullptr;
  QPushButton* login_btn = nullptr;
  QPushButton* signup_btn = nullptr;
  QPushButton* dev_token_btn = nullptr;
  QLabel* auth_status = nullptr;
  QFrame* account_widget = nullptr;
  QLabel* account_email = nullptr;
  QPushButton* signout_btn = nullptr;
  QLabel* patch_status = nullptr;
  QLabel* install_dir_label = nullptr;
  QComboBox* channel_combo = nullptr;
  QPushButton* change_install_dir_btn = nullptr;
  QPushButton* launcher_update_btn = nullptr;
  QPushButton* update_btn = nullptr;
  QPushButton* reset_settings_btn = nullptr;
  QPlainTextEdit* update_log = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* play_btn = nullptr;
};

// Every widget above, found in the window; throws naming the first one that is not there.
WindowWidgets find_widgets(const MainWindow& window);

// The window's state that no widget shows: what signing in left, the jobs' threads, the game
// started last and the timers. Arranging a state goes through its named steps.
class MainWindowProbe {
 public:
  explicit MainWindowProbe(MainWindow& window) : window_(window) {}

  // What a sign-in leaves behind, without the identity service; or no session at all.
  void sign_in_as(AuthSession session) { window_.session_ = std::move(session); }
  void forget_session() { window_.session_.reset(); }
  const std::optional<AuthSession>& session() const { return window_.session_; }

  // A thread of the test's own standing for a running job; nothing ends it.
  void set_update_thread(QThread* thread) { window_.update_thread_ = thread; }
  void set_launcher_update_thread(QThread* thread) { window_.launcher_update_thread_ = thread; }
  // The job's thread and worker are gone.
  bool update_finished() const { return window_.update_thread_ == nullptr && window_.update_worker_ == nullptr; }
  bool launcher_check_finished() const { return window_.launcher_update_thread_ == nullptr; }

  void set_game_process(std::unique_ptr<PollableProcess> process) { window_.game_process_ = std::move(process); }
  PollableProcess* game_process() const { return window_.game_process_.get(); }

  QTimer* silent_sign_in_timer() const { return window_.silent_sign_in_timer_; }
  QTimer* startup_check_timer() const { return window_.startup_check_timer_; }
  QTimer* auto_update_timer() const { return window_.auto_update_timer_; }
  // Stops the silent sign-in and the start-up check before the event loop runs them.
  void hold_start_up_timers() const;

  bool auto_game_update_pending() const { return window_.auto_game_update_after_launcher_check_; }

  // The window's own steps, as its buttons, timers and workers run them.
  void append_update_log(const QString& line) { window_.append_update_log(line); }
  void update_launcher_state() { window_.update_launcher_state(); }
  void update_channel_ui() { window_.update_channel_ui(); }
  void update_auth_ui() { window_.update_auth_ui(); }
  bool is_game_installed() const { return window_.is_game_installed(); }
  bool is_game_process_running() const { return window_.is_game_process_running(); }
  std::optional<std::filesystem::path> logo_image_path() const { return window_.logo_image_path(); }
  std::optional<std::filesystem::path> background_image_path() const { return window_.background_image_path(); }
  QString launcher_stylesheet() const { return window_.launcher_stylesheet(); }
  void try_silent_sign_in() { window_.try_silent_sign_in(); }
  bool persist_game_auth_session() { return window_.persist_game_auth_session(); }
  void on_sign_out() { window_.on_sign_out(); }
  bool ensure_token() { return window_.ensure_token(); }
  void on_change_install_dir() { window_.on_change_install_dir(); }
  void on_play() { window_.on_play(); }
  void on_reset_settings_clicked() { window_.on_reset_settings_clicked(); }
  bool start_game_update(bool automatic) { return window_.start_game_update(automatic); }
  void on_update_progress(const QString& path, qint64 done, qint64 total) {
    window_.on_update_progress(path, done, total);
  }
  bool start_launcher_update_check(bool silent) { return window_.start_launcher_update_check(silent); }
  void on_periodic_update_check() { window_.on_periodic_update_check(); }

 private:
  MainWindow& window_;
};

inline MainWindowProbe probe(MainWindow& window) { return MainWindowProbe(window); }

}  // namespace carrowind
