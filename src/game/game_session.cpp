/*
 * Keeps the signed-in session in the file the game reads. Writing turns an AuthSession into JSON
 * text and puts it in place of the old file; reading takes back the refresh token and, where
 * present, a user id; clearing removes the file. The three work on the same path for a given
 * install folder and share no state beyond that file.
 */
#include "game/game_session.hpp"

#include <system_error>

#include "base/json_value.hpp"
#include "files/file_io.hpp"
#include "os/local_time.hpp"

namespace carrowind {

std::filesystem::path game_auth_session_path(const std::filesystem::path& install_dir) {
  return install_dir / "Orvek" / "Saved" / "Auth" / "session.json";
}

std::string game_auth_session_text(const AuthSession& session, const std::tm& written_at, LineBreak line_break) {
  std::string user_id;
  // The user id wins over the email; with neither, the member is still written, as an empty
  // string.
  if (session.user_id && !session.user_id->empty()) {
    user_id = *session.user_id;
  } else if (session.email && !session.email->empty()) {
    user_id = *session.email;
  }
  char updated[32];
  // Nineteen characters for a four-digit year, since each later part is padded to two digits, so
  // the buffer holds the text and its terminator.
  std::strftime(updated, sizeof updated, "%Y.%m.%d-%H.%M.%S", &written_at);
  nlohmann::ordered_json document;
  document["key"] = "";
  document["token"] = session.id_token;
  document["refreshToken"] = session.refresh_token;
  document["userId"] = user_id;
  document["updated"] = updated;
  return format_json_document(document, line_break);
}

bool write_game_auth_session(const AuthSession& session, const std::filesystem::path& install_dir) {
  // Tested before the folders are made, so a refused session leaves the disk untouched.
  if (session.refresh_token.empty()) {
    return false;
  }
  const std::filesystem::path path = game_auth_session_path(install_dir);
  create_folders(path.parent_path());
  replace_file(path, game_auth_session_text(session, local_time_now(), native_line_break()), FileAccess::owner_only);
  return true;
}

std::optional<GameAuthCredentials> read_game_auth_credentials(const std::filesystem::path& install_dir) {
  const std::optional<std::string> text = read_file(game_auth_session_path(install_dir));
  if (!text) {
    return std::nullopt;
  }
  const std::optional<nlohmann::ordered_json> document = parse_json_document(*text);
  if (!document || !document->is_object()) {
    return std::nullopt;
  }
  const auto refresh_token = document->find("refreshToken");
  if (refresh_token == document->end() || !refresh_token->is_string() ||
      refresh_token->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  GameAuthCredentials credentials{refresh_token->get<std::string>(), std::nullopt};
  const auto user_id = document->find("userId");
  // An absent or empty userId gives way to the spelling userID. Whichever is chosen counts only as
  // a non-empty string; otherwise the credentials come back without a user id.
  const bool use_user_id = user_id != document->end() && !is_empty_value(*user_id);
  const auto candidate = use_user_id ? user_id : document->find("userID");
  if (candidate != document->end() && candidate->is_string() && !candidate->get_ref<const std::string&>().empty()) {
    credentials.user_id = candidate->get<std::string>();
  }
  return credentials;
}

void clear_game_auth_session(const std::filesystem::path& install_dir) {
  const std::filesystem::path path = game_auth_session_path(install_dir);
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) {
    throw SystemError(os_error_text(error, path));
  }
}

}  // namespace carrowind
