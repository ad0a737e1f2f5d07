/*
 * Gathers the launcher's hand-off from the arguments and the session file, then writes it out as
 * JSON and returns it to the caller. An unreadable or unparsable session file leaves the user
 * empty and the match false.
 */
#include "launch_record.hpp"

#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"

namespace carrowind::sample_game {

Launch record_launch(const std::filesystem::path& game_folder, const std::vector<std::string>& arguments) {
  Launch launch;
  // Starts after the program's own name and stops one short of the end, so a trailing --id-token
  // without a value is ignored. With repeats, the last one wins.
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--id-token") {
      launch.id_token = arguments[i + 1];
    }
  }
  if (const auto text = read_file(game_folder / "Orvek" / "Saved" / "Auth" / "session.json")) {
    if (const auto session = parse_json_document(*text); session && session->is_object()) {
      launch.session_user_id = session->value("userId", "");
      // Without the empty check, a missing token on both sides would compare equal and count as a
      // match.
      launch.token_matches_session = !launch.id_token.empty() && session->value("token", "") == launch.id_token;
    }
  }

  nlohmann::ordered_json record;
  // An empty list is handled apart, since its unsigned size minus 1 would wrap around.
  record["argumentCount"] = arguments.empty() ? 0 : arguments.size() - 1;
  record["firstArgument"] = arguments.size() > 1 ? arguments[1] : "";
  record["idTokenSha256"] = launch.id_token.empty() ? "" : sha256_hex(launch.id_token);
  record["workingDirectory"] = native_path_text(std::filesystem::current_path());
  record["sessionUserId"] = launch.session_user_id;
  record["tokenMatchesSession"] = launch.token_matches_session;
  try {
    create_folders(game_folder / "Orvek" / "Saved" / "Logs");
    replace_file(game_folder / "Orvek" / "Saved" / "Logs" / "launch.json",
                 format_json_document(record, native_line_break()));
  } catch (const std::exception&) {
    // The record is a convenience for tests; the game runs without it.
  }
  return launch;
}

}  // namespace carrowind::sample_game
