// Changing the install folder and the update channel from the status tile.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QThread>

#include "main_window/dialog_answerer.hpp"
#include "main_window/running_thread.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"

namespace carrowind::testing {
namespace {

using SettingsControlsTest = WindowTest;

// Reads the newest log line, as each line is a text block of its own.
QString last_log_line(const MainWindow& w) { return find_widgets(w).update_log->document()->lastBlock().text(); }

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The settings write fails: a folder stands where the temporary file must go.
void block_settings_writes(const std::filesystem::path& settings_file) {
  // A folder of that name cannot be opened as a file, whatever rights the test runs with. The
  // suffix goes after the whole name, so settings.json is blocked by settings.json.tmp.
  std::filesystem::create_directories(settings_file.string() + ".tmp");
}

TEST_F(SettingsControlsTest, PickingAFolderSavesAndShowsIt) {
  // One key that picking a folder must drop, the path to an executable elsewhere, and one unknown
  // key that it must keep.
  write_text(settings_file(), R"({"game_executable_path": "/elsewhere/Orvek.bin", "keep": true})");
  MainWindow& w = open_window();
  // The picker opens on the current install folder, which is checked below, so that folder has to
  // exist.
  std::filesystem::create_directories(config.install_dir);
  const std::filesystem::path chosen = home.path() / "Library" / "Orvek";
  // A game in the chosen folder and a session are both in place, so Play can be enabled once the
  // folder is picked.
  write_text(chosen / platform_game_executable_name(), "game");
  probe(w).sign_in_as(AuthSession{"id", "refresh", 1e12, std::nullopt, std::nullopt});

  DialogAnswerer answerer;
  // Set before the click, which returns only after the picker has been closed.
  answerer.answer_folder_picker_with(qpath(chosen));
  find_widgets(w).change_install_dir_btn->click();

  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Select Game Install Folder");
  // The answerer records the picker's folder before it selects anything, so this is where the
  // picker opened, not what was chosen.
  EXPECT_EQ(answerer.shown()[0].text, qpath(home.path() / "Games" / "Orvek"));
  // The window works on the fixture's own config, so its changes can be read here directly.
  EXPECT_EQ(config.install_dir, chosen);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Install location set to " + qpath(chosen) + ".");
  EXPECT_EQ(find_widgets(w).install_dir_label->text(), "Install: " + qpath(chosen));
  EXPECT_EQ(find_widgets(w).install_dir_label->toolTip(), "Install: " + qpath(chosen));
  EXPECT_EQ(last_log_line(w), "Install path set... [" + qpath(chosen) + "]");
  EXPECT_TRUE(find_widgets(w).play_btn->isEnabled());
  // The kept key stays in front and the new one follows it; game_executable_path is gone, so it
  // cannot override the chosen folder.
  EXPECT_EQ(read_text(settings_file()), "{\n  \"keep\": true,\n  \"install_dir\": \"" + chosen.string() + "\"\n}");
}

TEST_F(SettingsControlsTest, CancellingThePickerChangesNothing) {
  MainWindow& w = open_window();
  const auto before = config.install_dir;
  DialogAnswerer answerer;
  answerer.answer_folder_picker_with(std::nullopt);
  find_widgets(w).change_install_dir_btn->click();
  EXPECT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(config.install_dir, before);
  // There was no settings file at the start, so its absence shows that cancelling does not save
  // even unchanged values.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
}

TEST_F(SettingsControlsTest, AFailedSaveOfTheFolderIsReportedAndTheLabelKept) {
  write_text(settings_file(), R"({"install_dir": "/games/old"})");
  MainWindow& w = open_window();
  block_settings_writes(settings_file());
  const std::filesystem::path chosen = home.path() / "New";
  std::filesystem::create_directories(chosen);

  DialogAnswerer answerer;
  answerer.answer_folder_picker_with(qpath(chosen));
  find_widgets(w).change_install_dir_btn->click();

  // The picker itself is recorded first, so the error box is the second entry.
  ASSERT_EQ(answerer.shown().size(), 2U);
  // A reference into the answerer's vector: it stays valid only because no further dialog is
  // recorded while it is used.
  const ShownDialog& box = answerer.shown()[1];
  EXPECT_EQ(box.title, "Install Location");
  EXPECT_TRUE(box.text.startsWith("Could not save install location: ")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("settings.json.tmp")) << box.text.toStdString();
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  // The config in memory already holds the new folder, while the label and the file keep the old
  // one.
  EXPECT_EQ(config.install_dir, chosen);
  EXPECT_EQ(find_widgets(w).install_dir_label->text(), "Install: /games/old");
  EXPECT_EQ(read_text(settings_file()), R"({"install_dir": "/games/old"})");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
}

TEST_F(SettingsControlsTest, NothingHappensWhileAGameUpdateRuns) {
  MainWindow& w = open_window();
  // Declared after the window is opened and destroyed at the end of the test, while the window
  // still exists, so its callback can still reach `w`.
  testing::RunningThread update([&] { probe(w).set_update_thread(nullptr); });
  probe(w).set_update_thread(&update.thread);
  DialogAnswerer answerer;
  // Calls the handler directly, so the refusal is tested whatever state the button is in.
  probe(w).on_change_install_dir();
  // Index 1 is Prod. Setting it from code emits the combo box's change signal, as a player's
  // choice would.
  find_widgets(w).channel_combo->setCurrentIndex(1);
  EXPECT_TRUE(answerer.shown().empty());
  // The combo box has moved to another entry, but the config must not follow it.
  EXPECT_EQ(config.update_channel, "dev");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SettingsControlsTest, SwitchingToProdSavesAndShowsTheChannel) {
  // A custom address that choosing a channel must replace, as the saved file shows at the end.
  write_text(settings_file(), R"({"manifest_url": "https://mirror.example/custom.json"})");
  MainWindow& w = open_window();
  const QString prod_url = QString::fromStdString(PROD_MANIFEST_URL);
  find_widgets(w).channel_combo->setCurrentIndex(1);
  EXPECT_EQ(config.update_channel, "prod");
  EXPECT_EQ(find_widgets(w).update_btn->text(), "UPDATE FROM\nPROD");
  EXPECT_EQ(find_widgets(w).update_btn->toolTip(), prod_url);
  EXPECT_EQ(find_widgets(w).channel_combo->toolTip(), prod_url);
  EXPECT_EQ(find_widgets(w).patch_status->text(), "Prod channel selected.");
  EXPECT_EQ(last_log_line(w), "Update channel set... [" + prod_url + "]");
  // Three lines from opening the window and one for the change: the channel is logged once.
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 4);
  // The replaced address keeps its place in the file and the channel is added after it.
  EXPECT_EQ(read_text(settings_file()),
            "{\n  \"manifest_url\": \"" + PROD_MANIFEST_URL + "\",\n  \"update_channel\": \"prod\"\n}");
}

TEST_F(SettingsControlsTest, AFailedSaveOfTheChannelIsReportedAndTheNewChannelShown) {
  MainWindow& w = open_window();
  block_settings_writes(settings_file());
  DialogAnswerer answerer;
  find_widgets(w).channel_combo->setCurrentIndex(1);
  // No picker is involved here, so the error box is the only dialog.
  ASSERT_EQ(answerer.shown().size(), 1U);
  EXPECT_EQ(answerer.shown()[0].title, "Update Channel");
  EXPECT_TRUE(answerer.shown()[0].text.startsWith("Could not save update channel: "));
  EXPECT_EQ(answerer.shown()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(config.update_channel, "prod");
  // Unlike the folder's label after a failed save, the channel's controls show the new value, in
  // step with the config.
  EXPECT_EQ(find_widgets(w).channel_combo->currentText(), "Prod");
  EXPECT_EQ(find_widgets(w).update_btn->text(), "UPDATE FROM\nPROD");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
}

}  // namespace
}  // namespace carrowind::testing
