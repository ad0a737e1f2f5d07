// Opening a downloaded launcher build and the private download folder, where the system has
// file modes and owners: the build runs from its own folder, and the folder in the shared
// temporary folder is this user's alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/errors.hpp"
#include "self_update/build_opening.hpp"
#include "self_update/update_folder.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(OpenArtifact, RunsTheBuildFromItsOwnFolder) {
  TempDir folder;
  const auto build = folder.path() / "launcher.sh";
  write_text(build,
             "#!/bin/sh\nexec >/dev/null 2>&1\ncd_now=$(pwd)\necho \"$cd_now\" > \"$(dirname \"$0\")/opened.tmp\"\n"
             "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened.txt\"\n");
  std::filesystem::permissions(build, std::filesystem::perms(0600));
  open_launcher_update_artifact(build);
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(folder.path() / "opened.txt"); }));
  EXPECT_EQ(read_text(folder.path() / "opened.txt"), folder.path().string() + "\n");
  EXPECT_THROW(open_launcher_update_artifact(folder.path() / "missing"), SystemError);
}

// The download folder sits in the shared temporary folder: only a folder of this user's own,
// closed to others, is used. When another user holds the launcher's folder there, this user's
// goes beside it.
TEST(DownloadFolder, IsPrivateToTheUser) {
  TempDir temp;
  const testing::EnvironmentOverride temporary_folder("TMPDIR", temp.path().string());
  const auto shared = temp.path() / "carrowind-launcher";
  const auto own = temp.path() / ("carrowind-launcher-" + std::to_string(::geteuid()));
  const auto folder = prepare_launcher_update_download_dir();
  EXPECT_EQ(folder, shared / "updates");
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(shared).permissions(), std::filesystem::perms(0700));

  // Made writable by others, or a link: this user's own folder beside it.
  std::filesystem::permissions(shared, std::filesystem::perms(0777));
  EXPECT_EQ(prepare_launcher_update_download_dir(), own / "updates");
  EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms(0700));
  std::filesystem::remove_all(shared);
  std::filesystem::create_directory_symlink(own, shared);
  EXPECT_EQ(prepare_launcher_update_download_dir(), own / "updates");
  std::filesystem::remove(shared);
  std::filesystem::remove_all(own);

  // Handing folders to another user takes root, which CI is.
  if (::geteuid() == 0) {
    std::filesystem::create_directories(shared / "updates");
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_launcher_update_download_dir(), own / "updates");
    // Another user must not be able to plant this user's folder either.
    ASSERT_EQ(::chown((own / "updates").c_str(), 65534, 65534), 0);
    try {
      prepare_launcher_update_download_dir();
      ADD_FAILURE() << "accepted a folder of another user";
    } catch (const SystemError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The launcher update folder " + (own / "updates").string() + " is not private to this user");
    }
    ASSERT_EQ(::chown((own / "updates").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_THROW(prepare_launcher_update_download_dir(), SystemError);
  }
}

}  // namespace
}  // namespace carrowind
