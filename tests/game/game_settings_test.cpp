// The game's display settings: where they are, and moving them aside.
#include "game/game_settings.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "support/environment.hpp"
#include "support/fixed_time.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives 2024-05-01 13:45:09, so backup names carry the known stamp 20240501-134509.
std::tm stamp_time() { return testing::fixed_local_time(); }

TEST(LocalAppData, RootAndPaths) {
  {
    // The inner braces end this override before the next one is made. With the variable unset,
    // Windows falls back to AppData/Local under the home folder, while Platform::other has no
    // root.
    const testing::EnvironmentOverride unset("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(local_app_data_root(Platform::windows, "/home/p"), std::filesystem::path("/home/p/AppData/Local"));
    EXPECT_FALSE(local_app_data_root(Platform::other, "/home/p").has_value());
  }
  const testing::EnvironmentOverride set("LOCALAPPDATA", "/data/local");
  // Once set, the variable decides the root even on a platform that has no fallback.
  EXPECT_EQ(local_app_data_root(Platform::other, "/home/p"), std::filesystem::path("/data/local"));
  EXPECT_EQ(game_user_settings_paths(std::filesystem::path("/r")),
            (std::vector<std::filesystem::path>{"/r/Orvek/Saved/Config/Windows/GameUserSettings.ini",
                                                "/r/Orvek/Saved/Config/WindowsNoEditor/GameUserSettings.ini"}));
  // No root means an empty list of paths, not a failure.
  EXPECT_TRUE(game_user_settings_paths(std::nullopt).empty());
}

TEST(ResetSettings, MovesExistingFilesAsideUnderFreeNames) {
  TempDir root;
  const auto paths = game_user_settings_paths(root.path());
  // With neither file there, the reset changes nothing and reports both paths as missing, in their
  // original order.
  ResetSettingsResult result = reset_game_user_settings(root.path(), std::nullopt, stamp_time());
  EXPECT_FALSE(result.changed());
  EXPECT_EQ(result.missing, paths);

  write_text(paths[1], "[/Script/Engine.GameUserSettings]");
  // Takes the unnumbered backup name, so the reset has to move on to ".20240501-134509.1.bak"
  // instead of replacing the earlier backup.
  write_text(paths[1].string() + ".20240501-134509.bak", "earlier reset");
  result = reset_game_user_settings(root.path(), std::nullopt, stamp_time());
  ASSERT_EQ(result.renamed.size(), 1U);
  EXPECT_EQ(result.renamed[0].original_path, paths[1]);
  EXPECT_EQ(result.renamed[0].backup_path, paths[1].string() + ".20240501-134509.1.bak");
  EXPECT_EQ(read_text(result.renamed[0].backup_path), "[/Script/Engine.GameUserSettings]");
  EXPECT_EQ(result.missing, std::vector<std::filesystem::path>{paths[0]});
  EXPECT_TRUE(result.changed());
}

TEST(ResetSettings, FailsWhenEveryBackupNameIsTaken) {
  TempDir root;
  const auto path = game_user_settings_paths(root.path())[0];
  write_text(path, "x");
  write_text(path.string() + ".20240501-134509.bak", "");
  // Together with the unnumbered name above, numbers 1 to 999 make 1000 taken names, which leaves
  // the reset no candidate.
  for (int n = 1; n <= 999; ++n) {
    write_text(path.string() + ".20240501-134509." + std::to_string(n) + ".bak", "");
  }
  try {
    reset_game_user_settings(root.path(), std::nullopt, stamp_time());
    FAIL();
  } catch (const ResetSettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not allocate backup file name for " + native_path_text(path));
  }
  // A failed reset must leave the settings file in place with its content unchanged.
  EXPECT_EQ(read_text(path), "x");
}

}  // namespace
}  // namespace carrowind
