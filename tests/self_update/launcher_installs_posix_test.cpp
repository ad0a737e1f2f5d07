// The launchers the Linux package unpacked side by side: once a newer one runs, the older go.
// (A layout of the Linux package only.)
#include "self_update/launcher_installs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(LauncherInstalls, TheFolderOfVersionsIsKnownOnlyFromALauncherInAVersionsFolder) {
  EXPECT_EQ(launcher_versions_folder("/d/carrowind-launcher/1.2.0/carrowind-launcher", "1.2.0"),
            std::filesystem::path("/d/carrowind-launcher"));
  EXPECT_FALSE(launcher_versions_folder("/d/carrowind-launcher/1.1.0/carrowind-launcher", "1.2.0"));
  EXPECT_FALSE(launcher_versions_folder("/opt/carrowind/carrowind-launcher", "1.2.0"));
  EXPECT_FALSE(launcher_versions_folder("/d/1.2.0/other-program", "1.2.0"));
}

TEST(LauncherInstalls, OnlyOlderLaunchersAreRemoved) {
  TempDir versions;
  for (const char* version : {"0.1.9", "0.1.19", "0.1.20", "0.1.21", "0.1.20-rc.1", "1.0.0"}) {
    write_text(versions.path() / version / "carrowind-launcher", "launcher");
  }
  // Not launchers of ours: no launcher inside, not a version, a link.
  write_text(versions.path() / "0.1.1" / "notes.txt", "kept");
  write_text(versions.path() / "backup" / "carrowind-launcher", "kept");
  std::filesystem::create_directory_symlink("0.1.19", versions.path() / "current");
  write_text(versions.path() / "uninstall", "kept");

  std::vector<std::string> removed = remove_older_launcher_versions(versions.path(), "0.1.20");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"0.1.19", "0.1.20-rc.1", "0.1.9"}));
  for (const char* kept : {"0.1.20", "0.1.21", "1.0.0", "0.1.1", "backup", "uninstall"}) {
    EXPECT_TRUE(std::filesystem::exists(versions.path() / kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(versions.path() / "current"));

  // A development build removes nothing it cannot rank.
  EXPECT_TRUE(remove_older_launcher_versions(versions.path(), "not a version").empty());
}

}  // namespace
}  // namespace carrowind
