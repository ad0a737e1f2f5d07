// The sign-in panel: silent sign-in at start, signing in, creating accounts, the development
// token, the token check before Play, the session_ file for the game, signing out.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "base/text.hpp"
#include "game/game_session.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

bool MainWindow::auth_configured() const { return !config_.firebase_api_key.empty(); }

// An empty token counts as none, just like a missing one.
bool MainWindow::dev_token_configured() const {
  return config_.dev_bearer_token.has_value() && !config_.dev_bearer_token->empty();
}

// Tries the launcher's own stored session first and falls back on the credentials in the game's
// session_ file. With neither, session_ and the panel stay untouched and no message appears.
void MainWindow::try_silent_sign_in() {
  try {
    std::optional<AuthSession> loaded = try_load_session(auth_, std::nullopt);
    if (!loaded) {
      loaded = try_load_game_auth_session();
    }
    if (loaded) {
      session_ = std::move(loaded);
      // Refreshing may have changed the tokens, so the game's file is written again, even when the
      // session came from that file.
      persist_game_auth_session();
      auth_status_->setText("Signed in");
      update_auth_ui();
    }
  } catch (const std::exception&) {
    // A start without a usable credential store or session_ file just shows the login panel.
  }
}

// The file's refresh token is exchanged for a new session, so what this returns has just been
// accepted by the identity service. It leaves session_ alone; the caller stores the result.
std::optional<AuthSession> MainWindow::try_load_game_auth_session() {
  const std::optional<GameAuthCredentials> credentials = read_game_auth_credentials(config_.install_dir);
  if (!credentials) {
    return std::nullopt;
  }
  AuthSession refreshed;
  try {
    refreshed = refresh_id_token(auth_, credentials->refresh_token);
  } catch (const AuthRejectedError&) {
    // A refused refresh token would be refused again at the next start, so the file goes.
    clear_game_auth_session(config_.install_dir);
    return std::nullopt;
  } catch (const RuntimeError&) {
    // Not refused, only not reachable: the file stays for the next start.
    return std::nullopt;
  }
  // The refresh answer may carry no user id; the one saved in the file then stands in, so that
  // writing the session back does not lose it.
  if (!refreshed.user_id) {
    refreshed.user_id = credentials->user_id;
  }
  return refreshed;
}

// Both buttons end here and differ in the identity call and the messages. Success runs in a fixed
// order: session_ is set, the game's file is written from it, then the panel is redrawn from it.
void MainWindow::sign_in_with(bool create_account) {
  if (!auth_configured()) {
    auth_status_->setText("Firebase public client config is missing from this build.");
    return;
  }
  const std::string email(trim(email_input_->text().toStdString()));
  const std::string password(trim(password_input_->text().toStdString()));
  // Tested after trimming, and the trimmed texts are also what is sent.
  if (email.empty() || password.empty()) {
    auth_status_->setText("Enter email and password");
    return;
  }
  auth_status_->setText(create_account ? "Creating account..." : "Signing in...");
  try {
    // If the call throws, the assignment is not reached and session_ keeps its former value.
    session_ =
        create_account ? signup_email_password(auth_, email, password) : login_email_password(auth_, email, password);
    // The result is not used: the player is signed in even when the game's file cannot be written.
    persist_game_auth_session();
    auth_status_->setText(create_account ? "Account created and signed in" : "Signed in");
    update_auth_ui();
  } catch (const std::exception& error) {
    auth_status_->setText(QString(create_account ? "Signup failed: " : "Login failed: ") +
                          QString::fromUtf8(error.what()));
  }
}

void MainWindow::on_login_clicked() { sign_in_with(/*create_account=*/false); }

void MainWindow::on_signup_clicked() { sign_in_with(/*create_account=*/true); }

void MainWindow::on_dev_token_clicked() {
  try {
    // Unlike the email sign-ins, this session is not written to the game's session_ file here.
    session_ = dev_bearer_session(config_.dev_bearer_token);
    auth_status_->setText("Using development token");
    update_auth_ui();
  } catch (const std::exception& error) {
    auth_status_->setText("Dev token unavailable: " + QString::fromUtf8(error.what()));
  }
}

// Makes sure a usable session exists before Play. A session still valid by the auth_ clock is used
// without any call; otherwise the stored one is loaded. True means session_ holds a value; false
// means the player has seen the warning.
bool MainWindow::ensure_token() {
  if (session_ && session_->is_valid(auth_.now())) {
    return true;
  }
  try {
    // The email of the expired session goes along as a hint. Without a session or an email it is
    // nullopt, as in the silent sign-in at start.
    const std::optional<std::string> hint = session_ ? session_->email : std::nullopt;
    if (std::optional<AuthSession> loaded = try_load_session(auth_, hint)) {
      // Replaced only once a new session is in hand, so a failed reload leaves the old one and the
      // panel as they were.
      session_ = std::move(loaded);
      persist_game_auth_session();
      update_auth_ui();
      return true;
    }
  } catch (const std::exception&) {
    // Whatever went wrong, the player is asked to sign in below.
  }
  QMessageBox::warning(this, "Authentication Required", "Please sign in to continue.");
  return false;
}

// Callers set session_ first, as this writes what it holds. Exceptions end here, so a failed write
// cannot break off a sign-in.
bool MainWindow::persist_game_auth_session() {
  if (!session_) {
    return false;
  }
  try {
    return write_game_auth_session(*session_, config_.install_dir);
  } catch (const std::exception&) {
    patch_status_->setText("Signed in, but game auth session could not be saved.");
    return false;
  }
}

// Redraws from session_ alone, so it has to run after session_ has changed. The account widget and
// the login panel are shown in turn, not together.
void MainWindow::update_auth_ui() {
  const bool signed_in = session_.has_value();
  account_widget_->setVisible(signed_in);
  login_panel_->setVisible(!signed_in);
  if (signed_in) {
    const bool has_email = session_->email.has_value() && !session_->email->empty();
    account_email_->setText(has_email ? qtext(*session_->email) : QString("Signed in"));
  } else {
    // The login controls need care only while their panel is visible. Without an API key both
    // buttons are off, yet the development token can still be offered.
    login_btn_->setEnabled(auth_configured());
    signup_btn_->setEnabled(auth_configured());
    dev_token_btn_->setVisible(dev_token_configured());
    dev_token_btn_->setEnabled(dev_token_configured());
    if (!auth_configured()) {
      auth_status_->setText("Firebase public client config is missing from this build.");
    }
  }
  // Being signed in also decides whether Play is enabled and what the status tile says.
  update_launcher_state();
}

void MainWindow::on_sign_out() {
  if (session_) {
    try {
      // The email names whose tokens to clear, so this must run before session_ is reset. Each
      // clearing step has its own try, so a failure in one does not skip the other.
      clear_stored_tokens(auth_.store, session_->email);
    } catch (const std::exception&) {
      // Signing out completes even when the store cannot be reached.
    }
  }
  try {
    // Done without a session too, since a file from an earlier run may still be there.
    clear_game_auth_session(config_.install_dir);
  } catch (const std::exception&) {
    // A session_ file that cannot be deleted now is no reason to stay signed in.
  }
  session_.reset();
  update_auth_ui();
}

}  // namespace carrowind
