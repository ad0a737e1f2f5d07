// Starting the game with the player's ID token.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "os/process.hpp"
#include "settings/config.hpp"

namespace carrowind {

// Where the settings put the game.
struct GameLocation {
  std::filesystem::path executable;
  // The settings file, named to the player when the executable is missing.
  std::filesystem::path settings_path;
  // What a leading tilde stands for.
  std::filesystem::path home;
};
GameLocation game_location(const Config& config);

// Starts `<executable> --id-token <id_token>` without a shell, in `working_dir` or else the
// executable's folder. The executable is the given one (a leading tilde stands for the home
// folder) or else the configured one. Throws LaunchError with one line for the player.
std::unique_ptr<PollableProcess> launch_game(const GameLocation& game, const std::string& id_token,
                                             const std::optional<std::filesystem::path>& executable_path = {},
                                             const std::optional<std::filesystem::path>& working_dir = {});

}  // namespace carrowind
