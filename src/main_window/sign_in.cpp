// The sign-in panel.
#include <QLabel>
#include <QPushButton>

#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

bool MainWindow::auth_configured() const { return !config_.firebase_api_key.empty(); }

bool MainWindow::dev_token_configured() const {
  return config_.dev_bearer_token.has_value() && !config_.dev_bearer_token->empty();
}

void MainWindow::update_auth_ui() {
  const bool signed_in = session.has_value();
  account_widget->setVisible(signed_in);
  login_panel->setVisible(!signed_in);
  if (signed_in) {
    const bool has_email = session->email.has_value() && !session->email->empty();
    account_email->setText(has_email ? qtext(*session->email) : QString("Signed in"));
  } else {
    login_btn->setEnabled(auth_configured());
    signup_btn->setEnabled(auth_configured());
    dev_token_btn->setVisible(dev_token_configured());
    dev_token_btn->setEnabled(dev_token_configured());
    if (!auth_configured()) {
      auth_status->setText("Firebase public client config is missing from this build.");
    }
  }
  update_launcher_state();
}

// The handlers below are wired to their controls and timer already; signing in, creating
// accounts, the development token and signing out arrive with the accounts work (issue 4).
void MainWindow::try_silent_sign_in() {}
void MainWindow::on_login_clicked() {}
void MainWindow::on_signup_clicked() {}
void MainWindow::on_dev_token_clicked() {}
void MainWindow::on_sign_out() {}

}  // namespace carrowind
