#include "main_window.hpp"

#include <QIcon>
#include <QTimer>
#include <system_error>

#include "qt_text.hpp"

namespace carrowind {
namespace {

std::optional<std::filesystem::path> existing_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    return path;
  }
  return std::nullopt;
}

}  // namespace

MainWindow::MainWindow(Config& config, std::filesystem::path project_root, WindowServices services)
    : config_(config),
      project_root_(std::move(project_root)),
      system_store_(services.credential_store == nullptr ? std::make_unique<SystemCredentialStore>() : nullptr),
      http_options_(std::move(services.http)),
      identity_http_(http_options_),
      auth_{config_.firebase_api_key, identity_http_,
            services.credential_store != nullptr ? *services.credential_store : *system_store_,
            std::move(services.identity_base), std::move(services.securetoken_url)},
      launcher_signing_public_key_(std::move(services.launcher_signing_public_key)),
      game_signing_public_keys_(std::move(services.game_signing_public_keys)) {
  setWindowTitle("Carrowind");
  if (const auto logo = logo_image_path()) {
    setWindowIcon(QIcon(native_path_qtext(*logo)));
  }
  setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumSize(1120, 660);
  resize(1280, 720);

  // The state fields start as their initialisers in the class say, before any widget exists.
  init_ui();
  // The parts' own least sizes (the news panel's 500 px beside the two sign-in fields) add up to
  // more than 1120 px with some fonts; a narrower window would cut the sign-in fields off, so the
  // window never gets smaller than its layout needs either.
  ensurePolished();
  setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));

  silent_sign_in_timer_ = new QTimer(this);
  silent_sign_in_timer_->setSingleShot(true);
  connect(silent_sign_in_timer_, &QTimer::timeout, this, &MainWindow::try_silent_sign_in);
  silent_sign_in_timer_->start(0);
  startup_check_timer_ = new QTimer(this);
  startup_check_timer_->setSingleShot(true);
  connect(startup_check_timer_, &QTimer::timeout, this, [this] { start_launcher_update_check(/*silent=*/true); });
  startup_check_timer_->start(1500);
  start_auto_update_timer();
}

std::filesystem::path MainWindow::project_root() const { return project_root_; }

std::optional<std::filesystem::path> MainWindow::logo_image_path() const {
  return existing_file(project_root() / "resources" / "logo-square_192.png");
}

std::optional<std::filesystem::path> MainWindow::background_image_path() const {
  return existing_file(project_root() / "resources" / "backgrounds" / "Veilmoor.png");
}

}  // namespace carrowind
