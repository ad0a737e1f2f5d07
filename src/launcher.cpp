/*
 * Works out which executable to start, checks that something is there and starts it detached with
 * the ID token as an argument, turning a missing executable or a system error into a LaunchError
 * for the player.
 */
#include "launcher.hpp"

#include <system_error>

#include "errors.hpp"
#include "paths.hpp"

namespace carrowind {

std::unique_ptr<PollableProcess> launch_game(const Config& config, const std::string& id_token,
                                             const std::optional<std::filesystem::path>& executable_path,
                                             const std::optional<std::filesystem::path>& working_dir) {
  const std::filesystem::path executable = executable_path && !executable_path->empty()
                                               ? expand_user(*executable_path, config.home)
                                               : config.resolved_game_executable_path();
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(executable, error))) {
    throw LaunchError("Game executable not found at " + native_path_text(executable) +
                      ". Update launcher settings at " + native_path_text(config.settings_path) + ".");
  }
  try {
    return start_detached(executable, {native_path_text(executable), "--id-token", id_token},
                          working_dir ? *working_dir : executable.parent_path());
  } catch (const std::system_error& failure) {
    // Passes on just the system's description of the error, so neither the path nor the arguments,
    // the token among them, are added to the message.
    throw LaunchError(failure.code().message());
  }
}

}  // namespace carrowind
