// The game as a process and its local files: whether it runs, and resetting its saved display
// settings.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "os/process.hpp"
#include "settings/config.hpp"

namespace carrowind {

inline constexpr std::chrono::milliseconds TASKLIST_TIME_LIMIT{5000};

// A game this launcher started and that still runs counts everywhere; on Windows a game started
// otherwise is found by `tasklist` (the system's own) under the executable's file name. Never fails.
bool is_game_process_running(PollableProcess* tracked_process,
                             const std::optional<std::filesystem::path>& executable_path,
                             Platform platform = current_platform(),
                             std::chrono::milliseconds tasklist_limit = TASKLIST_TIME_LIMIT,
                             const std::filesystem::path& tasklist = system_program("tasklist"));

// LOCALAPPDATA when set and not empty; on Windows else the home's AppData/Local; else none.
std::optional<std::filesystem::path> local_app_data_root(Platform platform = current_platform(),
                                                         const std::filesystem::path& home = home_directory());

std::vector<std::filesystem::path> game_user_settings_paths(const std::optional<std::filesystem::path>& root);
std::vector<std::filesystem::path> game_user_settings_paths();

struct RenamedSettingsFile {
  std::filesystem::path original_path;
  std::filesystem::path backup_path;
};

struct ResetSettingsResult {
  std::vector<RenamedSettingsFile> renamed;
  std::vector<std::filesystem::path> missing;
  bool changed() const { return !renamed.empty(); }
};

// Moves each existing settings file to "<name>.<stamp>.bak" (or ".<stamp>.<n>.bak"). Throws
// ResetSettingsError; files renamed before a failure stay renamed.
ResetSettingsResult reset_game_user_settings(const std::optional<std::filesystem::path>& root = {},
                                             const std::optional<std::vector<std::filesystem::path>>& paths = {},
                                             const std::optional<std::tm>& time = {});

std::filesystem::path _unique_backup_path(const std::filesystem::path& path, const std::string& stamp);

}  // namespace carrowind
