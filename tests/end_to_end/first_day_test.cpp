// A player's first day, through the real window (offscreen) against the real services: nginx over
// TLS as the download host, the identity emulator, the keyring of a private Secret Service, the
// publishing tool as a release manager runs it, and the sample game. Everything is checked where
// it lands: on disk, in the keyring, in the session file and in the game's own record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/version.hpp"
#include "files/sha256.hpp"
#include "game/game_session.hpp"
#include "game/game_settings.hpp"
#include "identity/auth.hpp"
#include "main_window/dialog_answerer.hpp"
#include "main_window/main_window.hpp"
#include "main_window/window_probe.hpp"
#include "os/credential_store.hpp"
#include "os/file_stamp.hpp"
#include "self_update/artifact_choice.hpp"
#include "settings/config.hpp"
#include "support/identity_emulator.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::testing {
namespace {

void process_events_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(done()) << "the event loop did not get there in time";
}

// Runs carrowind-publish as a release manager would; fails the test on a non-zero exit.
void run_publish(const QStringList& arguments) {
  QProcess publish;
  publish.start(CARROWIND_PUBLISH, arguments);
  ASSERT_TRUE(publish.waitForFinished(60000));
  ASSERT_EQ(publish.exitCode(), 0) << publish.readAllStandardError().toStdString();
}

// Which file it is: the inode, or on Windows the file's index on its volume.
std::uint64_t identity_of(const std::filesystem::path& path) {
  const std::optional<FileStamp> stamp = file_stamp(path);
  EXPECT_TRUE(stamp.has_value()) << path;
  return stamp ? stamp->file : 0;
}

QStringList log_lines(const MainWindow& w) { return find_widgets(w).update_log->toPlainText().split('\n'); }

class FirstDayTest : public ::testing::Test {
 protected:
  FirstDayTest() {
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local_app_data.path().string()));
    clear_stored_tokens(keyring, std::nullopt);
    build_settings.firebase_api_key = IdentityEmulator::API_KEY;
  }
  ~FirstDayTest() override {
    window.reset();
    clear_stored_tokens(keyring, std::nullopt);
    qunsetenv("LOCALAPPDATA");
  }

  // The release manager's side: a game build folder published to the download host.
  void publish_game(const std::string& version) {
    run_publish({"game", "--build", QString::fromStdString(game_build.path().string()), "--platform",
                 QString::fromStdString(platform_key()), "--release", QString::fromStdString(version), "--site",
                 QString::fromStdString(server.root().string()), "--site-url",
                 QString::fromStdString(server.https_url("")), "--executable",
                 QString::fromStdString(platform_game_executable_name())});
  }

  // Starts the launcher as the player does: a fresh configuration from the settings file and a
  // window whose start-up timers run on their own.
  MainWindow& start_launcher() {
    window.reset();
    config = Config::load(home.path(), build_settings);
    WindowServices services;
    services.identity_base = shared_identity_emulator().identity_base();
    services.securetoken_url = shared_identity_emulator().securetoken_url();
    // The download host speaks TLS with a certificate from the test's own authority.
    services.http.ca_file = server.ca_file();
    window = std::make_unique<MainWindow>(config, resources.path(), services);
    window->show();
    // Silent sign-in runs at once and the launcher check 1.5 s later; both are done before the
    // player acts.
    process_events_until([&] {
      return !probe(*window).silent_sign_in_timer()->isActive() && !probe(*window).startup_check_timer()->isActive() &&
             probe(*window).launcher_check_finished();
    });
    return *window;
  }

  void update_game(MainWindow& w) {
    DialogAnswerer answerer;
    ASSERT_TRUE(find_widgets(w).update_btn->isEnabled());
    find_widgets(w).update_btn->click();
    process_events_until([&] { return probe(w).update_finished(); }, std::chrono::seconds(60));
    EXPECT_TRUE(answerer.shown().empty()) << answerer.shown()[0].text.toStdString();
  }

  std::filesystem::path installed(const std::string& path) const { return config.install_dir / path; }

  NginxServer server;
  TempDir home;
  TempDir resources;
  TempDir game_build;
  TempDir local_app_data;
  SystemCredentialStore keyring;
  BuildSettings build_settings;
  Config config;
  std::unique_ptr<MainWindow> window;
};

TEST_F(FirstDayTest, FromNothingInstalledToSignedOut) {
  // The download host has release 1.0.0 of the game and a launcher manifest of this very
  // launcher's version.
  std::filesystem::copy_file(CARROWIND_SAMPLE_GAME, game_build.path() / platform_game_executable_name());
  write_text(game_build.path() / "Orvek/Content/Paks/world.pak", std::string(3 << 20, 'w'));
  write_text(game_build.path() / "Orvek/Config/DefaultGame.ini", "[Game]\nSeason=1\n");
  publish_game("1.0.0");
  write_text(game_build.path() / "launcher-build", "a launcher build");
  run_publish({"launcher", "--version", QString::fromStdString(std::string(LAUNCHER_VERSION)), "--site",
               QString::fromStdString(server.root().string()), "--site-url",
               QString::fromStdString(server.https_url("")), "--build",
               QString::fromStdString("os=" + current_os_name() + ",arch=" + current_arch() +
                                      ",file=" + (game_build.path() / "launcher-build").string())});
  std::filesystem::remove(game_build.path() / "launcher-build");
  const auto install_dir = home.path() / "Games" / "Carrowind";
  write_text(default_settings_path(home.path()),
             nlohmann::json{{"install_dir", install_dir.string()},
                            {"manifest_url", server.https_url("/game/latest/manifest.json")},
                            {"launcher_manifest_url", server.https_url("/launcher/latest/launcher-manifest.json")}}
                 .dump());

  // First start: nobody is signed in, nothing is installed, the launcher is current.
  MainWindow& first = start_launcher();
  EXPECT_FALSE(probe(first).session().has_value());
  EXPECT_FALSE(find_widgets(first).login_panel->isHidden());
  EXPECT_FALSE(probe(first).is_game_installed());
  EXPECT_FALSE(find_widgets(first).play_btn->isEnabled());
  // The silent check at start leaves a line only when something went wrong.
  EXPECT_TRUE(log_lines(first).filter("failed", Qt::CaseInsensitive).isEmpty())
      << log_lines(first).join('\n').toStdString();

  // A new account.
  const std::string email = "first-day-" + std::to_string(QCoreApplication::applicationPid()) + "@carrowind.example";
  find_widgets(first).email_input->setText(QString::fromStdString(email));
  find_widgets(first).password_input->setText("correct horse battery");
  find_widgets(first).signup_btn->click();
  ASSERT_TRUE(probe(first).session().has_value()) << find_widgets(first).auth_status->text().toStdString();
  EXPECT_EQ(find_widgets(first).auth_status->text(), "Account created and signed in");
  const std::string refresh_token = probe(first).session()->refresh_token;
  // Compared without printing: a failure report is no place for a token.
  EXPECT_TRUE(keyring.get(SERVICE_NAME, email) == refresh_token);
  EXPECT_TRUE(keyring.get(SERVICE_NAME, "default") == refresh_token);
  const auto session_file = game_auth_session_path(install_dir);
#ifndef _WIN32
  // Windows keeps an access list instead, which its own test checks.
  EXPECT_EQ(std::filesystem::status(session_file).permissions(), std::filesystem::perms(0600));
#endif
  ASSERT_TRUE(std::filesystem::exists(session_file)) << find_widgets(first).patch_status->text().toStdString();
  const auto session = nlohmann::json::parse(read_text(session_file));
  EXPECT_TRUE(session["token"] == probe(first).session()->id_token);
  EXPECT_TRUE(session["refreshToken"] == refresh_token);
  EXPECT_EQ(session["userId"], *probe(first).session()->user_id);
  EXPECT_EQ(read_text(session_file).find("correct horse battery"), std::string::npos);

  // Update installs the game.
  update_game(first);
  EXPECT_TRUE(find_widgets(first).patch_status->text().startsWith("Updated 3 files ("))
      << find_widgets(first).patch_status->text().toStdString();
  for (const char* path : {"Orvek/Content/Paks/world.pak", "Orvek/Config/DefaultGame.ini"}) {
    ASSERT_TRUE(std::filesystem::exists(installed(path))) << path;
    EXPECT_EQ(sha256_file(installed(path)), sha256_file(game_build.path() / path)) << path;
  }
  EXPECT_EQ(sha256_file(installed(platform_game_executable_name())),
            sha256_file(std::filesystem::path(CARROWIND_SAMPLE_GAME)));
  EXPECT_EQ(std::filesystem::status(installed(platform_game_executable_name())).permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  ASSERT_TRUE(find_widgets(first).play_btn->isEnabled());

  // Play hands the ID token to the game, which sees the same session in the session file.
  find_widgets(first).play_btn->click();
  EXPECT_EQ(find_widgets(first).patch_status->text(), "Game launched.");
  const auto game_record = installed("Orvek/Saved/Logs/launch.json");
  process_events_until([&] { return std::filesystem::exists(game_record); });
  const auto record = nlohmann::json::parse(read_text(game_record));
  EXPECT_EQ(record["firstArgument"], "--id-token");
  EXPECT_EQ(record["idTokenSha256"], sha256_hex(probe(first).session()->id_token));
  EXPECT_EQ(record["tokenMatchesSession"], true);
  EXPECT_EQ(record["sessionUserId"], *probe(first).session()->user_id);
  process_events_until([&] { return !probe(first).is_game_process_running(); });

  // Quit and start again: the keyring alone signs the player in (the session file is gone).
  const std::string user_id = *probe(first).session()->user_id;
  window.reset();
  std::filesystem::remove(session_file);
  MainWindow& second = start_launcher();
  ASSERT_TRUE(probe(second).session().has_value());
  EXPECT_EQ(find_widgets(second).auth_status->text(), "Signed in");
  EXPECT_TRUE(find_widgets(second).login_panel->isHidden());
  EXPECT_TRUE(find_widgets(second).play_btn->isEnabled());
  ASSERT_TRUE(std::filesystem::exists(session_file)) << find_widgets(second).patch_status->text().toStdString();
  EXPECT_EQ(nlohmann::json::parse(read_text(session_file))["userId"], user_id);

  // Release 1.1.0 changes one file and adds one; the big file is not fetched again.
  write_text(game_build.path() / "Orvek/Config/DefaultGame.ini", "[Game]\nSeason=2\n");
  write_text(game_build.path() / "Orvek/Content/Paks/season2.pak", std::string(70000, 's'));
  publish_game("1.1.0");
  const std::uint64_t world_before = identity_of(installed("Orvek/Content/Paks/world.pak"));
  update_game(second);
  EXPECT_EQ(find_widgets(second).patch_status->text().toStdString(), "Updated 2 files (68.4 KB) to 1.1.0.");
  EXPECT_TRUE(log_lines(second).contains("Plan details: 1 missing, 1 changed, 0 size mismatch."))
      << log_lines(second).join('\n').toStdString();
  EXPECT_EQ(identity_of(installed("Orvek/Content/Paks/world.pak")), world_before);
  EXPECT_EQ(read_text(installed("Orvek/Config/DefaultGame.ini")), "[Game]\nSeason=2\n");
  EXPECT_EQ(sha256_file(installed("Orvek/Content/Paks/season2.pak")), sha256_hex(std::string(70000, 's')));

  // Reset Settings moves the saved display settings aside, with the player's consent.
  const auto settings_files = game_user_settings_paths(local_app_data.path());
  write_text(settings_files[0], "[/Script/Engine.GameUserSettings]\nResolutionSizeX=640\n");
  {
    DialogAnswerer answerer;
    answerer.answer_message_boxes_with(QMessageBox::Yes);
    find_widgets(second).reset_settings_btn->click();
    ASSERT_EQ(answerer.shown().size(), 2U);
  }
  EXPECT_FALSE(std::filesystem::exists(settings_files[0]));
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(settings_files[0].parent_path())) {
    backups += entry.path().filename().string().starts_with("GameUserSettings.ini.") ? 1 : 0;
  }
  EXPECT_EQ(backups, 1);

  // Sign out: the "default" entry and the session file go; the game stays installed. A session
  // restored silently knows no email address, so the entry under the address stays until the
  // next sign-in with the password replaces it.
  find_widgets(second).signout_btn->click();
  EXPECT_FALSE(probe(second).session().has_value());
  EXPECT_FALSE(find_widgets(second).login_panel->isHidden());
  EXPECT_FALSE(find_widgets(second).play_btn->isEnabled());
  EXPECT_FALSE(keyring.get(SERVICE_NAME, "default").has_value());
  EXPECT_FALSE(std::filesystem::exists(session_file));
  EXPECT_TRUE(probe(second).is_game_installed());
}

}  // namespace
}  // namespace carrowind::testing
