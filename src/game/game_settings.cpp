/*
 * Answers whether the game is running, and moves its saved settings files aside so that they no
 * longer stand under their usual names. The running test asks the tracked process first and then,
 * on Windows, searches the system's process list. The reset works out the settings paths from the
 * local application data folder, picks a free backup name beside each file and renames it. Failed
 * renames are gathered and reported together at the end.
 */
#include "game/game_settings.hpp"

#include <sstream>
#include <system_error>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"
#include "os/local_time.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

// An existence test that fails is no answer: the rename that follows reports the real trouble.
bool something_at(const std::filesystem::path& path) {
  // The link itself is examined, not its target, so a dangling symbolic link still counts as
  // something there.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string utf8_file_name(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

bool is_game_process_running(PollableProcess* tracked_process,
                             const std::optional<std::filesystem::path>& executable_path, Platform platform,
                             std::chrono::milliseconds tasklist_limit, const std::filesystem::path& tasklist) {
  if (tracked_process != nullptr) {
    try {
      // No exit status yet means still running. A finished process does not settle the question:
      // on Windows the process list is searched next, as the game may have been started another
      // way.
      if (!tracked_process->poll().has_value()) {
        return true;
      }
    } catch (...) {
      // A process whose state cannot be read is taken to be running: better to skip an update.
      return true;
    }
  }
  if (platform != Platform::windows) {
    return false;
  }
  const std::string image_name = executable_path && !executable_path->empty() ? utf8_file_name(*executable_path)
                                                                              : platform_game_executable_name(platform);
  if (image_name.empty()) {
    return false;
  }
  const std::optional<std::string> output =
      run_captured(tasklist, {"/FI", "IMAGENAME eq " + image_name, "/FO", "CSV", "/NH"}, tasklist_limit);
  if (!output) {
    return false;
  }
  const std::string wanted = ascii_lower(image_name);
  std::istringstream lines(*output);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view field = trim(line);
    while (field.starts_with('"')) {
      field.remove_prefix(1);
    }
    while (field.ends_with('"')) {
      field.remove_suffix(1);
    }
    // A line such as "Game.exe","4120","Console" has lost its outer quotes by now and reads
    // Game.exe","4120","Console, so the name is compared as a prefix. Both sides are in lower
    // case, as Windows file names ignore case.
    if (ascii_lower(field).starts_with(wanted)) {
      return true;
    }
  }
  return false;
}

std::optional<std::filesystem::path> local_app_data_root(Platform platform, const std::filesystem::path& home) {
  if (const std::optional<std::string> value = environment_variable("LOCALAPPDATA")) {
    return path_from_utf8(*value);
  }
  if (platform == Platform::windows) {
    return home / "AppData" / "Local";
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> game_user_settings_paths(const std::optional<std::filesystem::path>& root) {
  if (!root) {
    return {};
  }
  const std::filesystem::path config = *root / "Orvek" / "Saved" / "Config";
  return {config / "Windows" / "GameUserSettings.ini", config / "WindowsNoEditor" / "GameUserSettings.ini"};
}

std::vector<std::filesystem::path> game_user_settings_paths() {
  return game_user_settings_paths(local_app_data_root());
}

std::filesystem::path _unique_backup_path(const std::filesystem::path& path, const std::string& stamp) {
  const std::string name = utf8_file_name(path);
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::path candidate = folder / path_from_utf8(name + "." + stamp + ".bak");
  // With a stamp S, the names tried are name.S.bak, then name.S.1.bak and so on up to
  // name.S.999.bak; when these 1000 are taken it throws.
  for (int n = 1; something_at(candidate); ++n) {
    if (n > 999) {
      throw ResetSettingsError(one_line("Could not allocate backup file name for " + native_path_text(path)));
    }
    candidate = folder / path_from_utf8(name + "." + stamp + "." + std::to_string(n) + ".bak");
  }
  return candidate;
}

ResetSettingsResult reset_game_user_settings(const std::optional<std::filesystem::path>& root,
                                             const std::optional<std::vector<std::filesystem::path>>& paths,
                                             const std::optional<std::tm>& time) {
  // Explicit paths win and make root irrelevant; without either, the machine's own folder is used.
  // An empty list of paths is still a list, and resets nothing.
  const std::vector<std::filesystem::path> settings =
      paths ? *paths : (root ? game_user_settings_paths(root) : game_user_settings_paths());
  // One stamp serves the whole run, so files reset together carry the same time in their backup
  // names.
  const std::tm when = time ? *time : local_time_now();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);

  ResetSettingsResult result;
  std::vector<std::string> refused;
  for (const std::filesystem::path& path : settings) {
    if (!something_at(path)) {
      result.missing.push_back(path);
      continue;
    }
    const std::filesystem::path backup = _unique_backup_path(path, stamp);
    const std::error_code error = rename_file(path, backup);
    // One refused rename does not stop the others; it is only noted here, and the throw after the
    // loop lists them all. In that case the result, with its renamed files, is not returned.
    if (error) {
      refused.push_back(one_line(native_path_text(path) + ": " + error_text(error)));
      continue;
    }
    result.renamed.push_back({path, backup});
  }
  if (!refused.empty()) {
    std::string message = "Could not reset one or more game settings files:";
    for (const std::string& line : refused) {
      message += "\n" + line;
    }
    throw ResetSettingsError(message);
  }
  return result;
}

}  // namespace carrowind
