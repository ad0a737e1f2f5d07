// Whether the game runs on Windows: tasklist, run without a console window, asked about the image
// name, against a stand-in that answers as the test says.
#include <gtest/gtest.h>

#include "game/game_settings.hpp"
#include "support/environment.hpp"
#include "support/stub_process.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::StubProcess;
using testing::write_text;

// The stand-in is named to the check; it also lies first on PATH, where the check must not look.
class WindowsTasklistTest : public ::testing::Test {
 protected:
  WindowsTasklistTest() : path_("PATH", bin.path().string() + ";" + testing::environment("PATH").value_or("")) {
    std::filesystem::copy_file(CARROWIND_STAND_IN_TASKLIST, tasklist);
  }
  bool running(const std::optional<std::filesystem::path>& executable,
               std::chrono::milliseconds limit = TASKLIST_TIME_LIMIT) {
    return is_game_process_running(nullptr, executable, Platform::windows, limit, tasklist);
  }
  void answer(const std::string& text) {
    write_text(bin.path() / "answer.txt", text);
    std::filesystem::remove(bin.path() / "called.txt");
  }
  bool called() const { return std::filesystem::exists(bin.path() / "called.txt"); }

  testing::TempDir bin;
  const std::filesystem::path tasklist = bin.path() / "tasklist.exe";

 private:
  testing::EnvironmentOverride path_;
};

TEST_F(WindowsTasklistTest, TheImageNameDecides) {
  answer("\"ORVEK.EXE\",\"4242\",\"Console\",\"1\",\"812,000 K\"\r\n");
  EXPECT_TRUE(running(std::nullopt));
  EXPECT_EQ(read_text(bin.path() / "called.txt"), "/FI\nIMAGENAME eq Orvek.exe\n/FO\nCSV\n/NH\n");
  EXPECT_FALSE(running(std::filesystem::path("C:\\Games\\Other.exe")));
  EXPECT_EQ(read_text(bin.path() / "called.txt"), "/FI\nIMAGENAME eq Other.exe\n/FO\nCSV\n/NH\n");

  answer("INFO: No tasks are running which match the specified criteria.\r\n");
  EXPECT_FALSE(running(std::nullopt));

  // A game this launcher started and that still runs counts without asking.
  StubProcess started(StubProcess::State::running);
  answer("");
  EXPECT_TRUE(is_game_process_running(&started, std::nullopt, Platform::windows, TASKLIST_TIME_LIMIT, tasklist));
  EXPECT_FALSE(called());
}

// A folder the user may write, earlier on PATH, holds a tasklist.exe: the system's own runs.
TEST_F(WindowsTasklistTest, TheSystemsOwnTasklistRunsWhateverLiesOnPath) {
  EXPECT_EQ(system_program("tasklist").parent_path().filename().string(), "system32");
  answer("\"ORVEK.EXE\",\"4242\",\"Console\",\"1\",\"812,000 K\"\r\n");
  is_game_process_running(nullptr, std::nullopt);
  EXPECT_FALSE(called());
}

TEST_F(WindowsTasklistTest, ASlowOrMissingTasklistMeansNotRunning) {
  answer("hang");
  EXPECT_FALSE(running(std::nullopt, std::chrono::milliseconds(500)));
  EXPECT_TRUE(called());

  EXPECT_FALSE(is_game_process_running(nullptr, std::nullopt, Platform::windows, TASKLIST_TIME_LIMIT,
                                       bin.path() / "missing" / "tasklist.exe"));
}

}  // namespace
}  // namespace carrowind
