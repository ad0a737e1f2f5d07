/*
 * Picks the game's executable from an explicit path or the configuration, checks that it is there
 * and starts it detached with the token as an argument. Problems with the path and system errors
 * on starting become LaunchError.
 */
#include "game/game_launch.hpp"

#include <system_error>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"

namespace carrowind {

GameLocation game_location(const Config& config) {
  return {config.resolved_game_executable_path(), config.settings_path, config.home};
}

std::unique_ptr<PollableProcess> launch_game(const GameLocation& game, const std::string& id_token,
                                             const std::optional<std::filesystem::path>& executable_path,
                                             const std::optional<std::filesystem::path>& working_dir) {
  // An empty path counts as none given, so the configured executable is used.
  const std::filesystem::path given = executable_path && !executable_path->empty()
                                          ? expand_user(*executable_path, game.home, current_platform())
                                          : game.executable;
  // A hand-edited setting may be relative; it means the same file as when its existence was
  // tested, and its folder must be a folder the game can start in.
  std::error_code error;
  // Without this a bare file name would have an empty parent path, and so no folder to start in.
  const std::filesystem::path executable = given.is_absolute() ? given : std::filesystem::absolute(given, error);
  if (error) {
    throw LaunchError(os_error_text(error, given));
  }
  // Looks at the entry itself without following a link; a link with a missing target passes here
  // and is left to start_detached.
  if (!std::filesystem::exists(std::filesystem::symlink_status(executable, error))) {
    throw LaunchError("Game executable not found at " + native_path_text(executable) +
                      ". Update launcher settings at " + native_path_text(game.settings_path) + ".");
  }
  try {
    // A given working folder is used as it stands; otherwise the game starts in its own folder.
    return start_detached(executable, {native_path_text(executable), "--id-token", id_token},
                          working_dir ? *working_dir : executable.parent_path());
  } catch (const std::system_error& failure) {
    throw LaunchError(os_error_text(failure.code(), executable));
  }
}

}  // namespace carrowind
