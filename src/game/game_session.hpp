// The session file shared with the game: <install dir>/Orvek/Saved/Auth/session.json. The game
// reads it, so its place, members, their order and the time format are a contract.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "files/json_document.hpp"
#include "identity/auth.hpp"

namespace carrowind {

struct GameAuthCredentials {
  std::string refresh_token;  // never empty
  std::optional<std::string> user_id;
};

std::filesystem::path game_auth_session_path(const std::filesystem::path& install_dir);

// The file's exact text for a session written at local time `written_at`.
std::string game_auth_session_text(const AuthSession& session, const std::tm& written_at, LineBreak line_break);

// Writes the file, owner-only, replacing the old one in one step. Returns false and writes
// nothing for a session without a refresh token (the development session). Throws SystemError.
bool write_game_auth_session(const AuthSession& session, const std::filesystem::path& install_dir);

// Nothing when the file is missing, unreadable, not UTF-8 JSON, not an object, or has no
// refresh token.
std::optional<GameAuthCredentials> read_game_auth_credentials(const std::filesystem::path& install_dir);

// A missing file counts as deleted; other failures throw SystemError.
void clear_game_auth_session(const std::filesystem::path& install_dir);

}  // namespace carrowind
