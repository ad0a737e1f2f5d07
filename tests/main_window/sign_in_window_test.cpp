// The sign-in panel offscreen, against the identity emulator and the real keyring.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "game/game_session.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"
#include "support/fault_server.hpp"
#include "support/identity_emulator.hpp"

namespace carrowind::testing {
namespace {

std::string fresh_email() {
  static std::atomic<int> counter = 0;
  return "window" + std::to_string(++counter) + "-" + std::to_string(::getpid()) + "@carrowind.example";
}

// Each test works on the real keyring, which outlives the process, so stored tokens are cleared
// both before and after it.
class SignInWindowTest : public WindowTest {
 protected:
  SignInWindowTest() {
    clear_stored_tokens(keyring, std::nullopt);
    build.firebase_api_key = IdentityEmulator::API_KEY;
    build.dev_bearer_token = "aaa.bbb.ccc";
  }
  ~SignInWindowTest() override { clear_stored_tokens(keyring, std::nullopt); }

  // Stands for a start of the launcher: the config is read again from the home folder and a new
  // window replaces the old one. A reference returned by an earlier call is dangling afterwards
  // and must not be used.
  MainWindow& open(const BuildSettings& settings) {
    config = Config::load(home.path(), settings);
    WindowServices services;
    services.identity_base = shared_identity_emulator().identity_base();
    services.securetoken_url = shared_identity_emulator().securetoken_url();
    window = std::make_unique<MainWindow>(config, resources_root.path(), services);
    // Keeps the window's own start-up work from running, so that the silent sign-in happens only
    // where a test calls it.
    probe(*window).hold_start_up_timers();
    return *window;
  }

  void type_credentials(MainWindow& w, const std::string& email, const std::string& password) {
    find_widgets(w).email_input->setText(QString::fromStdString(email));
    find_widgets(w).password_input->setText(QString::fromStdString(password));
  }

  // Worked out anew on each call, so it follows the install folder of the config loaded last.
  std::filesystem::path session_file() const { return game_auth_session_path(config.install_dir); }

  SystemCredentialStore keyring;
  BuildSettings build;
};

TEST_F(SignInWindowTest, CreateAccountThenSignInAgainAfterARestartThenSignOut) {
  MainWindow& w = open(build);
  const std::string email = fresh_email();
  // The spaces around the address must not reach the account: the label and the keyring use it
  // without them, while the input field keeps what was typed.
  type_credentials(w, "  " + email + " ", " secret-password ");
  find_widgets(w).signup_btn->click();
  EXPECT_EQ(find_widgets(w).auth_status->text(), "Account created and signed in");
  ASSERT_TRUE(probe(w).session().has_value());
  EXPECT_TRUE(find_widgets(w).login_panel->isHidden());
  EXPECT_FALSE(find_widgets(w).account_widget->isHidden());
  EXPECT_EQ(find_widgets(w).account_email->text(), QString::fromStdString(email));
  // The refresh token is stored twice, under the address and under "default". The next start knows
  // no address yet and reads the second.
  EXPECT_EQ(keyring.get(SERVICE_NAME, email), probe(w).session()->refresh_token);
  EXPECT_EQ(keyring.get(SERVICE_NAME, "default"), probe(w).session()->refresh_token);
  const std::string file = read_text(session_file());
  EXPECT_NE(file.find("\"refreshToken\": \"" + probe(w).session()->refresh_token + "\""), std::string::npos);
  EXPECT_NE(file.find("\"userId\": \"" + *probe(w).session()->user_id + "\""), std::string::npos);
  // The file holds the refresh token, so only its owner may read or write it.
  EXPECT_EQ(std::filesystem::status(session_file()).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(find_widgets(w).email_input->text(), QString::fromStdString("  " + email + " "));

  // The next start signs in silently from the "default" entry; that session has no email.
  MainWindow& restarted = open(build);
  probe(restarted).try_silent_sign_in();
  ASSERT_TRUE(probe(restarted).session().has_value());
  // Without an address to show, the account label falls back to this text.
  EXPECT_EQ(find_widgets(restarted).account_email->text(), "Signed in");
  EXPECT_EQ(find_widgets(restarted).auth_status->text(), "Signed in");

  find_widgets(restarted).signout_btn->click();
  EXPECT_FALSE(probe(restarted).session().has_value());
  EXPECT_FALSE(find_widgets(restarted).login_panel->isHidden());
  EXPECT_FALSE(keyring.get(SERVICE_NAME, "default").has_value());
  EXPECT_EQ(keyring.get(SERVICE_NAME, email).has_value(), true);  // only "default" is cleared
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // Signing out left this entry, and the fixture's clearing is given no address, so the test has
  // to remove it itself.
  keyring.remove(SERVICE_NAME, email);
}

TEST_F(SignInWindowTest, SignInFailuresAndMissingInput) {
  MainWindow& w = open(build);
  const std::string email = fresh_email();
  type_credentials(w, email, "secret-password");
  find_widgets(w).signup_btn->click();
  // The account now exists and nobody is signed in, so the next attempt can fail only because of
  // its password.
  probe(w).on_sign_out();
  type_credentials(w, email, "wrong-password");
  find_widgets(w).login_btn->click();
  EXPECT_EQ(find_widgets(w).auth_status->text(),
            "Login failed: Authentication request failed: invalid email or password (status 400).");
  EXPECT_FALSE(probe(w).session().has_value());
  // A password of nothing but spaces counts as missing, so the message asks for input instead of
  // reporting a failed login.
  type_credentials(w, email, "   ");
  QTest::keyClick(find_widgets(w).password_input, Qt::Key_Return);
  EXPECT_EQ(find_widgets(w).auth_status->text(), "Enter email and password");
  type_credentials(w, email, "secret-password");
  // Return submits from either field: the password field was used above, the address field here.
  QTest::keyClick(find_widgets(w).email_input, Qt::Key_Return);
  EXPECT_EQ(find_widgets(w).auth_status->text(), "Signed in");
  EXPECT_EQ(find_widgets(w).account_email->text(), QString::fromStdString(email));

  // Left at its defaults, without the API key the fixture sets in `build`.
  BuildSettings unconfigured;
  MainWindow& bare = open(unconfigured);
  // Emptied first, so the text checked below must come from this attempt.
  find_widgets(bare).auth_status->clear();
  type_credentials(bare, email, "secret-password");
  QTest::keyClick(find_widgets(bare).password_input, Qt::Key_Return);
  EXPECT_EQ(find_widgets(bare).auth_status->text(), "Firebase public client config is missing from this build.");
  EXPECT_FALSE(probe(bare).session().has_value());
}

TEST_F(SignInWindowTest, SilentSignInFromTheSessionFileAndTheDevelopmentToken) {
  MainWindow& w = open(build);
  type_credentials(w, fresh_email(), "secret-password");
  find_widgets(w).signup_btn->click();
  // Copied out, because the window that holds the session is replaced before the id is compared.
  const std::string user_id = *probe(w).session()->user_id;
  // Only the file is left: the credential entries are gone.
  clear_stored_tokens(keyring, probe(w).session()->email);

  MainWindow& restarted = open(build);
  probe(restarted).try_silent_sign_in();
  ASSERT_TRUE(probe(restarted).session().has_value());
  EXPECT_EQ(probe(restarted).session()->user_id, user_id);
  // Signing in from the file does not write the "default" entry again.
  EXPECT_FALSE(keyring.get(SERVICE_NAME, "default").has_value());

  probe(restarted).on_sign_out();
  find_widgets(restarted).dev_token_btn->click();
  EXPECT_EQ(find_widgets(restarted).auth_status->text(), "Using development token");
  EXPECT_EQ(find_widgets(restarted).account_email->text(), "dev-token");
  // Signing out removed the file, and the development token must not bring it back.
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_TRUE(probe(restarted).ensure_token());
}

TEST_F(SignInWindowTest, AFileWhoseTokenIsRefusedIsDeletedSilently) {
  // The path is spelled out because the config is not loaded until open(). It has to match the
  // default install folder, which session_file() uses afterwards.
  write_text(game_auth_session_path(home.path() / "Games" / "Orvek"),
             R"({"key": "", "token": "t", "refreshToken": "refused-token", "userId": "u", "updated": "x"})");
  MainWindow& w = open(build);
  probe(w).try_silent_sign_in();
  EXPECT_FALSE(probe(w).session().has_value());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // A remembered sign-in that is refused at start is dropped without a message, since the player
  // did not ask for anything.
  EXPECT_EQ(find_widgets(w).auth_status->text(), "");
}

// A proxy failing or a rate limit at start says nothing about the remembered sign-in: the
// entry and the file both stay for the next start.
TEST_F(SignInWindowTest, AServiceThatAnswersForItselfKeepsTheRememberedSignIn) {
  FaultServer failing;
  int requests = 0;
  failing.server().Post("/token", [&](const httplib::Request&, httplib::Response& response) {
    // The count goes up before the test, so the first request is odd and gets 503, and the second
    // is even and gets 429. One sign-in attempt thus meets both failures.
    response.status = ++requests % 2 == 1 ? 503 : 429;
    // An HTML page, as a proxy would send, rather than the JSON with which the token service would
    // refuse a token.
    response.set_content("<html>Service Unavailable</html>", "text/html");
  });
  // The file and the keyring entry hold different tokens, so each is a separate attempt and can be
  // checked separately.
  const std::string file = R"({"key": "", "token": "t", "refreshToken": "kept-token", "userId": "u", "updated": "x"})";
  write_text(game_auth_session_path(home.path() / "Games" / "Orvek"), file);
  keyring.set(SERVICE_NAME, "default", "kept-default");
  // Built by hand rather than with open(), which would point the token address at the working
  // emulator.
  config = Config::load(home.path(), build);
  WindowServices services;
  services.identity_base = shared_identity_emulator().identity_base();
  services.securetoken_url = failing.url("/token");
  window = std::make_unique<MainWindow>(config, resources_root.path(), services);
  probe(*window).hold_start_up_timers();
  probe(*window).try_silent_sign_in();
  // One request for the keyring's token and one for the file's: the first failure does not stop
  // the second attempt.
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(probe(*window).session().has_value());
  EXPECT_EQ(keyring.get(SERVICE_NAME, "default"), "kept-default");
  // Compared as a whole, so even a rewrite of the file with other contents would be noticed.
  EXPECT_EQ(read_text(session_file()), file);
}

}  // namespace
}  // namespace carrowind::testing
