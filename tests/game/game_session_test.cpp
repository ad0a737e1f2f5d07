/*
 * Checks the session file kept under an install folder: its exact text, how it replaces what is
 * already there, and what is read back from damaged or hand-edited content. Writing goes by way of
 * a ".tmp" name beside the final one, so two tests put something at that name first. Reading gives
 * a refresh token with an optional user id, or nothing at all. Each test that touches the disk
 * works in temporary folders of its own, so no state passes between them.
 */
#include "game/game_session.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/fixed_time.hpp"
#include "support/native_text.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Only the user id and the email vary, because the tests turn on which of them ends up as
// "userId". The email comes before the user id in AuthSession, the reverse of the parameters here;
// both have the same type, so a swap would still compile.
AuthSession session_with(std::optional<std::string> user_id, std::optional<std::string> email) {
  return AuthSession{"id.token.value", "refresh-value", 1e12, std::move(email), std::move(user_id)};
}

TEST(GameSessionFile, ExactText) {
  // A fixed time makes the "updated" stamp predictable, which lets the whole text be compared.
  const std::tm written = testing::fixed_local_time();
  // With both present, the user id wins over the email.
  EXPECT_EQ(game_auth_session_text(session_with("j\xC3\xB6rg", "a@b.co"), written, LineBreak::lf),
            "{\n  \"key\": \"\",\n  \"token\": \"id.token.value\",\n  \"refreshToken\": \"refresh-value\",\n"
            "  \"userId\": \"j\\u00f6rg\",\n  \"updated\": \"2024.05.01-13.45.09\"\n}");
  // Without a user id, the email takes its place.
  EXPECT_EQ(game_auth_session_text(session_with(std::nullopt, "a@b.co"), written, LineBreak::crlf),
            "{\r\n  \"key\": \"\",\r\n  \"token\": \"id.token.value\",\r\n  \"refreshToken\": \"refresh-value\",\r\n"
            "  \"userId\": \"a@b.co\",\r\n  \"updated\": \"2024.05.01-13.45.09\"\r\n}");
  // An id that is present but empty is written as an empty string; the member is not left out.
  EXPECT_NE(game_auth_session_text(session_with("", ""), written, LineBreak::lf).find("\"userId\": \"\","),
            std::string::npos);
}

TEST(GameSessionFile, WrittenOwnerOnlyAndReadBack) {
  TempDir install;
  const auto path = game_auth_session_path(install.path());
  EXPECT_EQ(path, install.path() / "Orvek" / "Saved" / "Auth" / "session.json");
  // A temporary file left by an earlier failure with loose permissions gets tightened.
  write_text(path.string() + ".tmp", "stale");
  // Open to everyone for reading and writing. If this mode survived into the final file, the check
  // for 0600 below would fail.
  std::filesystem::permissions(path.string() + ".tmp", std::filesystem::perms(0666));
  ASSERT_TRUE(write_game_auth_session(session_with("uid", std::nullopt), install.path()));
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
#endif
  // write_game_auth_session is given no time, so only the shape of the stamp can be checked here,
  // not its value.
  EXPECT_TRUE(std::regex_search(
      read_text(path),
      std::regex(testing::native_lines("\"updated\": \"\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\"\n}$"))));
  const auto credentials = read_game_auth_credentials(install.path());
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->refresh_token, "refresh-value");
  EXPECT_EQ(credentials->user_id, "uid");

  // The development session has no refresh token: nothing is written, the file stays.
  AuthSession dev = session_with("dev-token", "dev-token");
  dev.refresh_token.clear();
  EXPECT_FALSE(write_game_auth_session(dev, install.path()));
  EXPECT_EQ(read_game_auth_credentials(install.path())->refresh_token, "refresh-value");

  clear_game_auth_session(install.path());
  EXPECT_FALSE(std::filesystem::exists(path));
  // Clearing again with the file already gone must pass quietly; an exception here would fail the
  // test.
  clear_game_auth_session(install.path());
}

// A hard link planted at the temporary name would have the tokens written into the file it also
// names: the name is replaced instead, and that file keeps its bytes.
TEST(GameSessionFile, AHardLinkAtTheTemporaryNameLeadsNoTokenElsewhere) {
  TempDir install;
  const auto path = game_auth_session_path(install.path());
  const std::filesystem::path victim = install.path() / "victim.txt";
  write_text(victim, "the victim's own bytes");
  // The link needs its folder to exist, and nothing has been written there yet that would have
  // made it.
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_hard_link(victim, path.string() + ".tmp");
  ASSERT_TRUE(write_game_auth_session(session_with("uid", std::nullopt), install.path()));
  EXPECT_EQ(read_text(victim), "the victim's own bytes");
  EXPECT_EQ(read_game_auth_credentials(install.path())->refresh_token, "refresh-value");
}

TEST(GameSessionFile, ReadingRules) {
  // Each case holds the file's content, the expected refresh token and the expected user id.
  // "userID" steps in when "userId" is empty or null, but a value of another type, such as 42,
  // gives no id instead of falling back. Without a non-empty string as refresh token there are no
  // credentials, and one bad byte or too deep a value elsewhere refuses the whole file even if its
  // token is fine.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> cases = {
      {R"({"refreshToken": "r", "userId": "u"})", "r", "u"},
      // Edited by hand with either kind of line break, whatever the system writes.
      {"{\n  \"refreshToken\": \"r\",\n  \"userId\": \"u\"\n}\n", "r", "u"},
      {"{\r\n  \"refreshToken\": \"r\",\r\n  \"userId\": \"u\"\r\n}", "r", "u"},
      {R"({"refreshToken": "r", "userId": "", "userID": "legacy"})", "r", "legacy"},
      {R"({"refreshToken": "r", "userId": null, "userID": "legacy"})", "r", "legacy"},
      {R"({"refreshToken": "r", "userId": 42, "userID": "legacy"})", "r", std::nullopt},
      {R"({"refreshToken": "r"})", "r", std::nullopt},
      {R"({"refreshToken": ""})", std::nullopt, std::nullopt},
      {R"({"refreshToken": 5})", std::nullopt, std::nullopt},
      {R"({"token": "t"})", std::nullopt, std::nullopt},
      {R"(["r"])", std::nullopt, std::nullopt},
      {"{\"refreshToken\": ", std::nullopt, std::nullopt},
      {"{\"refreshToken\": \"r\xFF\"}", std::nullopt, std::nullopt},
      {"\xEF\xBB\xBF{\"refreshToken\": \"r\"}", std::nullopt, std::nullopt},
      {R"({"refreshToken": "r", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt,
       std::nullopt},
  };
  for (const auto& [content, refresh_token, user_id] : cases) {
    TempDir install;
    write_text(game_auth_session_path(install.path()), content);
    const auto credentials = read_game_auth_credentials(install.path());
    EXPECT_EQ(credentials ? std::optional(credentials->refresh_token) : std::nullopt, refresh_token) << content;
    // Credentials without a user id and no credentials at all look alike here; the token
    // comparison above tells them apart.
    EXPECT_EQ(credentials ? credentials->user_id : std::nullopt, user_id) << content;
  }
  // A folder without any session file reads as nothing, not as an error.
  TempDir empty;
  EXPECT_FALSE(read_game_auth_credentials(empty.path()).has_value());
}

}  // namespace
}  // namespace carrowind
