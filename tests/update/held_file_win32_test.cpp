// Files that a running game holds open without delete sharing, as games hold their packs: the
// update leaves the verified download beside the file, and the settings reset names the file.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "game/game_settings.hpp"
#include "os/error_text.hpp"
#include "update/patcher.hpp"
#include "support/environment.hpp"
#include "support/fixed_time.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The system's text for a file another program holds: Windows says the file is in use, or that
// access is denied, depending on which end of the rename is held.
std::string held_text(const std::string& failure) {
  for (const int code : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
    const std::string text = error_text(std::error_code(code, std::system_category()));
    if (failure.find(text) != std::string::npos) {
      return text;
    }
  }
  return "the system's text for a held file";
}

// Open for reading, sharing reading only.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~HeldFile() { CloseHandle(handle_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE handle_;
};

TEST(WindowsHeldFile, TheUpdateKeepsTheVerifiedPartUntilTheGameLetsGo) {
  testing::NginxServer server;
  TempDir install;
  const std::string url = testing::publish_files(server.root(), server.https_url(""), "1.0.0",
                                                 {{"Paks/data.pak", "new content"}, {"Orvek.exe", "game"}});
  const auto pack = install.path() / "Paks" / "data.pak";
  write_text(pack, "old content, longer");
  HttpClient http({server.ca_file()});
  Patcher patcher(install.path(), http);
  {
    const HeldFile game_holds(pack);
    try {
      patcher.update_from_distribution(url, "windows");
      FAIL() << "no failure";
    } catch (const SystemError& error) {
      const std::string text = held_text(error.what());
      EXPECT_EQ(std::string(error.what()), text + ": " + native_path_text(std::filesystem::canonical(pack)));
    }
  }
  EXPECT_EQ(read_text(pack), "old content, longer");
  EXPECT_EQ(read_text(pack.string() + ".part"), "new content");

  const UpdateResult result = patcher.update_from_distribution(url, "windows");
  EXPECT_EQ(result.files_downloaded, 1);
  EXPECT_EQ(read_text(pack), "new content");
  EXPECT_FALSE(std::filesystem::exists(pack.string() + ".part"));
}

TEST(WindowsHeldFile, ResetSettingsUnderLocalAppDataNamesTheHeldFile) {
  TempDir local;
  const testing::EnvironmentOverride local_app_data("LOCALAPPDATA", local.path().string());
  const auto paths = game_user_settings_paths();
  ASSERT_EQ(paths.size(), 2U);
  EXPECT_EQ(paths[0], local.path() / "Orvek" / "Saved" / "Config" / "Windows" / "GameUserSettings.ini");
  write_text(paths[0], "[held]");
  write_text(paths[1], "[free]");
  {
    const HeldFile game_holds(paths[0]);
    try {
      reset_game_user_settings(std::nullopt, std::nullopt, testing::fixed_local_time());
      FAIL() << "no failure";
    } catch (const ResetSettingsError& error) {
      EXPECT_EQ(std::string(error.what()), "Could not reset one or more game settings files:\n" +
                                               native_path_text(paths[0]) + ": " + held_text(error.what()));
    }
  }
  EXPECT_EQ(read_text(paths[0]), "[held]");
  EXPECT_EQ(read_text(paths[1].string() + ".20240501-134509.bak"), "[free]");
}

}  // namespace
}  // namespace carrowind
