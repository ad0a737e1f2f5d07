// The launcher's own update on Windows: the build for windows/x64 is chosen, and it is handed to
// the shell, which opens it as a double-click would.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "os/error_text.hpp"
#include "self_update/artifact_choice.hpp"
#include "self_update/build_opening.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::TempDir;

TEST(WindowsLauncherUpdate, ChoosesTheBuildForThisSystem) {
  EXPECT_EQ(current_os_name(), "windows");
  EXPECT_EQ(current_arch(), "x64");
  LauncherUpdateManifest manifest;
  for (const auto& [os, arch, file] : {std::tuple{"linux", "x64", "carrowind-launcher-0.2.0-linux-x64.sh"},
                                       std::tuple{"windows", "arm64", "carrowind-launcher-0.2.0-windows-arm64.zip"},
                                       std::tuple{"windows", "x64", "carrowind-launcher-0.2.0-windows-x64.zip"}}) {
    LauncherArtifact artifact;
    artifact.os = os;
    artifact.arch = arch;
    artifact.file = file;
    manifest.artifacts.push_back(artifact);
  }
  EXPECT_EQ(select_artifact(manifest, current_os_name(), current_arch()).file,
            "carrowind-launcher-0.2.0-windows-x64.zip");
}

TEST(WindowsLauncherUpdate, TheShellOpensTheBuildInItsFolder) {
  TempDir folder;
  const auto build = folder.path() / "Carrowind Setup.exe";
  std::filesystem::copy_file(CARROWIND_SAMPLE_GAME, build);
  open_launcher_update_artifact(build);
  const auto record = folder.path() / "Orvek" / "Saved" / "Logs" / "launch.json";
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(record); }));
  const auto text = read_file(record);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(parse_json_document(*text)->value("argumentCount", -1), 0);
}

// ShellExecuteW says what went wrong in its return value; the thread's last error may still hold
// an older, unrelated code.
TEST(WindowsLauncherUpdate, AFailureToOpenGivesTheShellsReason) {
  TempDir folder;
  const auto missing = folder.path() / "missing.exe";
  SetLastError(ERROR_SUCCESS);
  try {
    open_launcher_update_artifact(missing);
    FAIL();
  } catch (const SystemError& error) {
    EXPECT_EQ(std::string(error.what()), error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())) +
                                             ": " + native_path_text(missing));
  }
}

}  // namespace
}  // namespace carrowind
