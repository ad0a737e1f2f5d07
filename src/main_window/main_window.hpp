// The launcher's one window. Its methods are spread over several files by concern:
// frame.cpp (construction and layout), state.cpp (state queries and refreshes),
// settings_controls.cpp (install folder and channel), sign_in.cpp, game_update.cpp,
// launcher_update.cpp, play_and_reset.cpp and theme.cpp.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "identity/auth.hpp"
#include "net/http.hpp"
#include "os/credential_store.hpp"
#include "os/process.hpp"
#include "settings/config.hpp"
#include "settings/resource_root.hpp"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace carrowind {

class DragTitleBar;
class ImageBackgroundWidget;
class LauncherUpdateWorker;
class UpdateWorker;
struct LauncherUpdateDownload;
struct UpdateResult;

// What the window talks to outside the process. The defaults are the shipped launcher's; tests
// name a local identity service or give their own credential store.
struct WindowServices {
  CredentialStore* credential_store = nullptr;  // nothing: the system's store
  std::string identity_base = std::string(build::FIREBASE_IDENTITY_BASE);
  std::string securetoken_url = std::string(build::FIREBASE_SECURETOKEN_URL);
  std::string launcher_signing_public_key = std::string(build::LAUNCHER_SIGNING_PUBLIC_KEY);
  // Comma-separated; set, every game release must be signed by one of them.
  std::string game_signing_public_keys = std::string(build::GAME_SIGNING_PUBLIC_KEYS);
  // How every connection is made: identity calls, game updates and launcher checks.
  HttpClientOptions http = default_http_client_options();
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `config` is the configuration the window reads and changes; `project_root` is the folder
  // whose `resources` hold the images and fonts.
  MainWindow(Config& config, std::filesystem::path project_root, WindowServices services = {});

  // Whether a job runs: the process must not return from main while one does (process_exit).
  bool is_update_running() const;
  bool is_launcher_update_running() const;

 private slots:
  // Handlers of the window's own buttons, fields and timers.
  void on_change_install_dir();
  void on_update_channel_changed();
  void on_login_clicked();
  void on_signup_clicked();
  void on_dev_token_clicked();
  void on_sign_out();
  void on_update_clicked();
  void on_launcher_update_clicked();
  void on_periodic_update_check();
  void on_play();
  void on_reset_settings_clicked();
  void try_silent_sign_in();

  // Handlers of the workers' signals.
  void on_update_status(const QString& message);
  void on_update_progress(const QString& path, qint64 done, qint64 total);
  void on_update_finished(const UpdateResult& result);
  void on_update_failed(const QString& message);
  void clear_update_worker();
  void on_launcher_update_status(const QString& message);
  void on_launcher_update_progress(const QString& path, qint64 done, qint64 total);
  void on_launcher_update_downloaded(const LauncherUpdateDownload& download);
  void on_launcher_update_not_available(const QString& message);
  void on_launcher_update_failed(const QString& message);
  void clear_launcher_update_worker();

 private:
  // Tests reach the window's inside through this one accessor, defined beside them.
  friend class MainWindowProbe;

  // Resources.
  std::filesystem::path project_root() const;
  std::optional<std::filesystem::path> logo_image_path() const;
  std::optional<std::filesystem::path> background_image_path() const;

  // The only way lines reach the update log; it keeps the last 80.
  void append_update_log(const QString& message);

  // State queries.
  bool has_auth_session() const;
  bool is_signed_in() const;
  std::filesystem::path game_executable_path() const;
  bool is_game_installed() const;
  bool is_game_process_running() const;

  // Refreshes.
  void update_launcher_state();
  void update_install_dir_label();
  void update_channel_ui();

  // Sign-in panel.
  std::optional<AuthSession> try_load_game_auth_session();
  bool ensure_token();
  bool persist_game_auth_session();
  bool auth_configured() const;
  bool dev_token_configured() const;
  void update_auth_ui();

  // Game update.
  bool start_game_update(bool automatic);

  // Launcher update.
  bool start_launcher_update_check(bool silent, bool prompt = true);
  void start_auto_update_timer();
  void start_pending_auto_game_update();

  // Theme.
  void load_fonts();
  QString launcher_stylesheet() const;
  void configure_play_button_effect();
  static QString title_font_family();
  static QString body_font_family();

  // State fields.
  std::optional<AuthSession> session_;
  QThread* update_thread_ = nullptr;
  UpdateWorker* update_worker_ = nullptr;
  QThread* launcher_update_thread_ = nullptr;
  LauncherUpdateWorker* launcher_update_worker_ = nullptr;
  bool launcher_update_silent_ = false;
  bool launcher_update_prompt_ = true;
  QTimer* auto_update_timer_ = nullptr;
  // The two single-shot timers armed at construction: silent sign-in and the start-up check.
  QTimer* silent_sign_in_timer_ = nullptr;
  QTimer* startup_check_timer_ = nullptr;
  bool auto_game_update_after_launcher_check_ = false;
  QHash<QString, int> update_progress_log_state_;
  std::unique_ptr<PollableProcess> game_process_;

  // Widgets.
  QFrame* launcher_shell_ = nullptr;
  DragTitleBar* title_bar_ = nullptr;
  ImageBackgroundWidget* main_page_ = nullptr;
  QFrame* bottom_bar_ = nullptr;
  QFrame* news_frame_ = nullptr;
  QVBoxLayout* news_items_ = nullptr;
  QFrame* login_panel_ = nullptr;
  QLineEdit* email_input_ = nullptr;
  QLineEdit* password_input_ = nullptr;
  QPushButton* login_btn_ = nullptr;
  QPushButton* signup_btn_ = nullptr;
  QPushButton* dev_token_btn_ = nullptr;
  QLabel* auth_status_ = nullptr;
  QFrame* account_widget_ = nullptr;
  QLabel* account_email_ = nullptr;
  QPushButton* signout_btn_ = nullptr;
  QLabel* patch_status_ = nullptr;
  QLabel* install_dir_label_ = nullptr;
  QComboBox* channel_combo_ = nullptr;
  QPushButton* change_install_dir_btn_ = nullptr;
  QPushButton* launcher_update_btn_ = nullptr;
  QPushButton* update_btn_ = nullptr;
  QPushButton* reset_settings_btn_ = nullptr;
  QPlainTextEdit* update_log_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* play_btn_ = nullptr;

  void init_ui();
  DragTitleBar* setup_title_bar();
  ImageBackgroundWidget* setup_combined_page();
  QFrame* setup_bottom_bar();
  QFrame* build_news_panel();
  QWidget* build_auth_stack();
  QFrame* build_status_tile();
  void sign_in_with(bool create_account);
  // Shows a transfer on the progress bar: its percentage when the total is known (returned),
  // else the busy bar (-1 returned).
  int show_transfer_progress(const QString& path, qint64 done, qint64 total);

  Config& config_;
  std::filesystem::path project_root_;
  std::unique_ptr<CredentialStore> system_store_;
  // The workers make their own clients with these options.
  HttpClientOptions http_options_;
  // Identity calls run on the GUI thread, one at a time, over this client.
  HttpClient identity_http_;
  AuthContext auth_;
  std::string launcher_signing_public_key_;
  std::string game_signing_public_keys_;
};

}  // namespace carrowind
