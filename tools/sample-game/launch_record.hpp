// What the sample game does with the launcher's hand-off, without its window: it takes
// --id-token, reads Orvek/Saved/Auth/session.json beside itself and records what it received in
// Orvek/Saved/Logs/launch.json (a digest of the token, never the token).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace carrowind::sample_game {

struct Launch {
  std::string id_token;
  std::string session_user_id;
  bool token_matches_session = false;
};

// Reads the hand-off and writes the record beside the program in `game_folder`.
Launch record_launch(const std::filesystem::path& game_folder, const std::vector<std::string>& arguments);

}  // namespace carrowind::sample_game
