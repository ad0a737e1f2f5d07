// The status tile's idle texts, the install label, the channel display and which controls are
// enabled, derived from sign-in, install and job state.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include "main_window/running_thread.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"

namespace carrowind::testing {
namespace {

using StateTest = WindowTest;

AuthSession expired_session() {
  AuthSession session;
  session.id_token = "id";
  session.refresh_token = "refresh";
  session.expires_at = 1.0;
  session.email = "player@example.com";
  return session;
}

struct Controls {
  bool play, update, change, reset, launcher_update, channel;
  bool operator==(const Controls&) const = default;
};

Controls controls_of(const MainWindow& w) {
  return {find_widgets(w).play_btn->isEnabled(),
          find_widgets(w).update_btn->isEnabled(),
          find_widgets(w).change_install_dir_btn->isEnabled(),
          find_widgets(w).reset_settings_btn->isEnabled(),
          find_widgets(w).launcher_update_btn->isEnabled(),
          find_widgets(w).channel_combo->isEnabled()};
}

TEST_F(StateTest, IdleTextsFollowInstallThenSignIn) {
  MainWindow& w = open_window();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "UPDATE REQUIRED\nCARROWIND");
  probe(w).sign_in_as(expired_session());
  probe(w).update_launcher_state();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "UPDATE REQUIRED\nCARROWIND");
  EXPECT_FALSE(find_widgets(w).play_btn->isEnabled());

  install_game();
  probe(w).forget_session();
  probe(w).update_launcher_state();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "SIGN IN TO PLAY\nCARROWIND");
  EXPECT_FALSE(find_widgets(w).play_btn->isEnabled());

  // An expired session still counts: the token is renewed when Play is pressed.
  probe(w).sign_in_as(expired_session());
  probe(w).update_launcher_state();
  EXPECT_EQ(find_widgets(w).patch_status->text(), "READY TO PLAY\nCARROWIND");
  EXPECT_EQ(controls_of(w), (Controls{true, true, true, true, true, true}));
  EXPECT_EQ(find_widgets(w).install_dir_label->text(),
            "Install: " + QString::fromStdString(config.install_dir.string()));
  EXPECT_EQ(find_widgets(w).install_dir_label->toolTip(), find_widgets(w).install_dir_label->text());
}

TEST_F(StateTest, AnInstalledFolderCountsAsInstalled) {
  MainWindow& w = open_window();
  std::filesystem::create_directories(config.resolved_game_executable_path());
  EXPECT_TRUE(probe(w).is_game_installed());
}

TEST_F(StateTest, LauncherCheckLeavesPlayAndChangeAndShowsAnIdleText) {
  MainWindow& w = open_window();
  install_game();
  probe(w).sign_in_as(expired_session());
  testing::RunningThread check;
  probe(w).set_launcher_update_thread(&check.thread);
  find_widgets(w).patch_status->setText("Checking launcher 0.1.20");
  probe(w).update_launcher_state();
  EXPECT_TRUE(w.is_launcher_update_running());
  EXPECT_EQ(controls_of(w), (Controls{true, false, true, false, false, false}));
  EXPECT_EQ(find_widgets(w).patch_status->text(), "READY TO PLAY\nCARROWIND");
  probe(w).set_launcher_update_thread(nullptr);
}

TEST_F(StateTest, GameUpdateDisablesEverythingAndKeepsItsStatusText) {
  MainWindow& w = open_window();
  install_game();
  probe(w).sign_in_as(expired_session());
  testing::RunningThread update;
  probe(w).set_update_thread(&update.thread);
  find_widgets(w).patch_status->setText("Downloading 3 files");
  probe(w).update_launcher_state();
  EXPECT_TRUE(w.is_update_running());
  EXPECT_EQ(controls_of(w), (Controls{false, false, false, false, false, false}));
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Downloading 3 files");
  probe(w).set_update_thread(nullptr);
}

TEST_F(StateTest, ChannelDisplayShowsTheUrlInUseAndTriggersNoHandler) {
  write_text(settings_file(), R"({"manifest_url": "https://mirror.example/custom.json"})");
  MainWindow& w = open_window();
  QSignalSpy index_changes(find_widgets(w).channel_combo, &QComboBox::currentIndexChanged);
  probe(w).update_channel_ui();
  EXPECT_EQ(index_changes.count(), 0);
  EXPECT_EQ(find_widgets(w).channel_combo->currentText(), "Dev");
  EXPECT_EQ(find_widgets(w).update_btn->text(), "UPDATE FROM\nDEVSERVER");
  EXPECT_EQ(find_widgets(w).update_btn->toolTip(), "https://mirror.example/custom.json");
  EXPECT_EQ(find_widgets(w).channel_combo->toolTip(), "https://mirror.example/custom.json");

  // A configuration changed behind the selector's back is shown without running the handler.
  config.update_channel = "prod";
  config.manifest_url = PROD_MANIFEST_URL;
  probe(w).update_channel_ui();
  EXPECT_EQ(find_widgets(w).channel_combo->currentText(), "Prod");
  EXPECT_EQ(find_widgets(w).update_btn->text(), "UPDATE FROM\nPROD");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(settings_file().string() + ".tmp"));
}

TEST_F(StateTest, SignInPanelFollowsTheSessionAndTheBuildSettings) {
  MainWindow& unconfigured = open_window();
  EXPECT_FALSE(find_widgets(unconfigured).login_btn->isEnabled());
  EXPECT_FALSE(find_widgets(unconfigured).signup_btn->isEnabled());
  EXPECT_TRUE(find_widgets(unconfigured).dev_token_btn->isHidden());
  EXPECT_EQ(find_widgets(unconfigured).auth_status->text(),
            "Firebase public client config is missing from this build.");

  BuildSettings build;
  build.firebase_api_key = "AIzaSyTestKeyOfThirtyNineCharacters0000";
  build.dev_bearer_token = "aaa.bbb.ccc";
  MainWindow& w = open_window(build);
  EXPECT_TRUE(find_widgets(w).login_btn->isEnabled());
  EXPECT_FALSE(find_widgets(w).dev_token_btn->isHidden());
  EXPECT_TRUE(find_widgets(w).dev_token_btn->isEnabled());
  EXPECT_EQ(find_widgets(w).auth_status->text(), "");

  AuthSession without_email = expired_session();
  without_email.email.reset();
  probe(w).sign_in_as(without_email);
  probe(w).update_auth_ui();
  EXPECT_FALSE(find_widgets(w).account_widget->isHidden());
  EXPECT_TRUE(find_widgets(w).login_panel->isHidden());
  EXPECT_EQ(find_widgets(w).account_email->text(), "Signed in");
}

}  // namespace
}  // namespace carrowind::testing
