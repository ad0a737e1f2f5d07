// The identity client's rules and the stored-token ordering, against an in-process stand-in for
// the identity service and an in-memory credential store.
#include "identity/auth.hpp"
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_credential_store.hpp"
#include "support/fault_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::FakeCredentialStore;
using testing::FaultServer;
using testing::TempDir;

// Refresh tokens the stand-in knows: "good-*" refresh, "rejected" is refused, "garbled" gets an
// unreadable answer, "status-N" gets status N.
class AuthTest : public ::testing::Test {
 protected:
  // Sets up settings with an API key and a local service that answers refresh requests by the
  // token sent. Tests choose an answer simply by the token they store or pass.
  AuthTest() {
    BuildSettings build;
    build.firebase_api_key = "AIzaSyTestKey";
    config = Config::load(home.path(), build);
    service.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string token = request.get_param_value("refresh_token");
      // Noted before any branch, so a test can tell that nothing reached this route.
      requests.push_back(token);
      // "good-default" comes back as "id-good-default", which shows which stored token was used.
      // The email here differs from those the tests pass, so a session that took it from the
      // service would be noticed.
      if (token.starts_with("good")) {
        response.set_content(R"({"id_token": "id-)" + token + R"(", "refresh_token": "next-)" + token +
                                 R"(", "email": "from@service.example", "user_id": "uid-1"})",
                             "application/json");
      } else if (token == "garbled") {
        response.set_content("<html>", "text/html");
      } else if (token == "deep") {
        // Brackets nested 100000 deep, correctly closed: the answer is refused for its depth, not
        // for being malformed.
        response.set_content(R"({"id_token": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                             "application/json");
      } else if (token.starts_with("status-")) {
        // Skips the seven characters of "status-", so "status-429" gives 429. The rest must be a
        // number, or stoi throws.
        response.status = std::stoi(token.substr(7));
        response.set_content(R"({"error": {"message": "TOKEN_EXPIRED"}})", "application/json");
      } else {
        response.status = 400;
        response.set_content(R"({"error": {"message": "INVALID_REFRESH_TOKEN"}})", "application/json");
      }
    });
  }

  // The clock stands still at 1000, so expiry times can be compared exactly. The identity base
  // uses a reserved name that does not resolve; tests that sign in or sign up put the local
  // service there.
  AuthContext context(const std::string& token_url) {
    return AuthContext{config.firebase_api_key,    http,      store,
                       "http://unused.invalid/v1", token_url, [] { return 1000.0; }};
  }

  TempDir home;
  Config config;
  HttpClient http;
  FakeCredentialStore store;
  FaultServer service;
  std::vector<std::string> requests;
};

// Codes match by exact case, as "user_disabled" shows. Text after the code is accepted for
// WEAK_PASSWORD but not for EMAIL_EXISTS. JSON without a usable message gets the general line,
// while a body that isn't JSON gets its own.
TEST(FirebaseErrorDetail, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error": {"message": "INVALID_LOGIN_CREDENTIALS"}})", "invalid email or password"},
      {R"({"error": {"message": "INVALID_PASSWORD"}})", "invalid email or password"},
      {R"({"error": {"message": "WEAK_PASSWORD : Password should be at least 6 characters"}})",
       "the password is too weak"},
      {R"({"error": {"message": "EMAIL_EXISTS"}})", "that email is already registered"},
      {R"({"error": {"message": "EMAIL_EXISTS : more"}})", "Firebase rejected the request"},
      {R"({"error": {"message": "EMAIL_NOT_FOUND"}})", "no account exists for that email"},
      {R"({"error": {"message": "INVALID_EMAIL"}})", "the email address is invalid"},
      {R"({"error": {"message": "MISSING_PASSWORD"}})", "enter a password"},
      {R"({"error": {"message": "OPERATION_NOT_ALLOWED"}})", "email/password sign-in is disabled in Firebase"},
      {R"({"error": {"message": "USER_DISABLED"}})", "that account is disabled"},
      {R"({"error": {"message": "user_disabled"}})", "Firebase rejected the request"},
      {R"({"other": 1})", "Firebase rejected the request"},
      {R"({"error": "text"})", "Firebase rejected the request"},
      {R"([1])", "Firebase rejected the request"},
      {"<html><body>502 Bad Gateway</body></html>", "Firebase returned an unexpected response"},
  };
  for (const auto& [body, detail] : cases) {
    const HttpStatusError response("HTTP 400", 400, body);
    EXPECT_EQ(_firebase_error_detail(&response), detail) << body;
  }
  // A null pointer stands for a request that got no answer.
  EXPECT_EQ(_firebase_error_detail(nullptr), "no response from Firebase");
}

TEST(AuthSessionValidity, ExpiresAMinuteEarly) {
  AuthSession session;
  // At time 1000 exactly 60 seconds are left, which already counts as expired; 61 seconds, as
  // below, is enough.
  session.expires_at = 1060.0;
  EXPECT_FALSE(session.is_valid(1000.0));
  session.expires_at = 1061.0;
  EXPECT_TRUE(session.is_valid(1000.0));
  TempDir home;
  BuildSettings build;
  build.dev_bearer_token = "aaa.bbb.ccc";
  const AuthSession dev = dev_bearer_session(Config::load(home.path(), build).dev_bearer_token);
  // The development token has an infinite expiry, so even a huge time leaves it valid. Its empty
  // refresh token means there is nothing to renew it with.
  EXPECT_TRUE(dev.is_valid(1e300));
  EXPECT_TRUE(std::isinf(dev.expires_at));
  EXPECT_EQ(dev.id_token, "aaa.bbb.ccc");
  EXPECT_EQ(dev.refresh_token, "");
  EXPECT_EQ(dev.email, "dev-token");
  EXPECT_EQ(dev.user_id, "dev-token");
  try {
    // This build has no development token, so asking for its session must throw instead of giving
    // one with an empty token.
    dev_bearer_session(Config::load(home.path()).dev_bearer_token);
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Development bearer token is missing from this build.");
  }
}

TEST(BuildSession, LifetimeAndMembers) {
  const auto session = _build_session_from_response(
      nlohmann::json::parse(R"({"idToken": "i", "refreshToken": "r", "localId": "u"})"), "a@b.co", 500.0);
  // Without expiresIn the lifetime is 3600 seconds: 500 + 3600 = 4100.
  EXPECT_EQ(session.expires_at, 4100.0);
  EXPECT_EQ(session.user_id, "u");
  EXPECT_EQ(session.email, "a@b.co");
  // The service sends the lifetime as a string, so "120" from time 0 must give 120.
  EXPECT_EQ(_build_session_from_response(
                nlohmann::json::parse(R"({"idToken": "i", "refreshToken": "r", "expiresIn": "120"})"), {}, 0.0)
                .expires_at,
            120.0);
  // A missing token and a lifetime that isn't a number both reject the whole answer, so no
  // half-filled session results.
  for (const char* bad : {R"({"refreshToken": "r"})", R"({"idToken": "i", "refreshToken": "r", "expiresIn": "x"})"}) {
    EXPECT_THROW(_build_session_from_response(nlohmann::json::parse(bad), {}, 0.0), RuntimeError) << bad;
  }
}

TEST_F(AuthTest, WithoutAnApiKeyNothingIsSent) {
  // Must come before context(), which takes the key from config.
  config.firebase_api_key.clear();
  AuthContext auth = context(service.url("/token"));
  // Login, signup and refresh share one check, so each must fail with the same line.
  for (const auto& call : std::vector<std::function<void()>>{[&] { login_email_password(auth, "a@b.co", "pw"); },
                                                             [&] { signup_email_password(auth, "a@b.co", "pw"); },
                                                             [&] { refresh_id_token(auth, "good"); }}) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "Firebase public client config is missing from this build.");
    }
  }
  EXPECT_TRUE(requests.empty());
  // The key is checked before the credential store is touched as well.
  EXPECT_TRUE(store.calls.empty());
}

TEST_F(AuthTest, OddAnswersOfTheServiceGiveTheirOneLine) {
  service.server().Post("/v1/accounts:signInWithPassword", [](const httplib::Request&, httplib::Response& response) {
    response.status = 502;
    response.set_content("<html><body>Bad Gateway</body></html>", "text/html");
  });
  service.server().Post("/v1/accounts:signUp", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"idToken": "i", "refreshToken": "r", "localId": "u"})", "application/json");
  });
  AuthContext auth = context(service.url("/token"));
  // Moves sign-in and sign-up to the local service, whose routes were added above.
  auth.identity_base = service.url("/v1");
  try {
    // The proxy-like page with status 502 must become one readable line: the status is kept, the
    // HTML is not shown.
    login_email_password(auth, "a@b.co", "secret-password");
    FAIL();
  } catch (const AuthUnavailableError& error) {
    EXPECT_STREQ(error.what(), "Authentication request failed: Firebase returned an unexpected response (status 502).");
  }
  // No expiresIn: an hour from now; the token is stored under the email and then "default".
  const AuthSession created = signup_email_password(auth, "a@b.co", "secret-password");
  // The clock reads 1000, so the default hour ends at 4600.
  EXPECT_EQ(created.expires_at, 1000.0 + 3600.0);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"set a@b.co", "set default"}));
  // What is stored is the refresh token "r", not the ID token "i", which expires.
  EXPECT_EQ(store.entries.at({SERVICE_NAME, "default"}), "r");

  // Nothing is expected to listen on port 1, so the connection fails and gives a network error, a
  // different type from a bad answer.
  auth.identity_base = "http://127.0.0.1:1/v1";
  try {
    login_email_password(auth, "a@b.co", "secret-password");
    FAIL();
  } catch (const AuthNetworkError& error) {
    EXPECT_STREQ(error.what(), "Network error during authentication.");
  }
}

TEST_F(AuthTest, LoadingTriesTheHintThenDefault) {
  AuthContext auth = context(service.url("/token"));
  // Only the "default" entry exists, so the lookup under the email finds nothing and must go on.
  store.entries[{SERVICE_NAME, "default"}] = "good-default";
  std::optional<AuthSession> loaded = try_load_session(auth, "missing@b.co");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->id_token, "id-good-default");
  // The session takes the email from the hint, although the service's answer names another.
  EXPECT_EQ(loaded->email, "missing@b.co");
  // The hint is tried before "default". There is no "set" in the list: loading a session this way
  // writes nothing to the store.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"get missing@b.co", "get default"}));

  // Without a hint the session has no email, whatever the service said.
  loaded = try_load_session(auth, std::nullopt);
  EXPECT_FALSE(loaded->email.has_value());
  EXPECT_EQ(loaded->user_id, "uid-1");
}

TEST_F(AuthTest, ARejectedTokenIsDeletedAnUnreachableServiceKeepsIt) {
  AuthContext auth = context(service.url("/token"));
  // With both entries refused, each must be deleted right after its own refusal, and the first
  // refusal must not end the search. The order of calls below shows this.
  store.entries[{SERVICE_NAME, "a@b.co"}] = "rejected";
  store.entries[{SERVICE_NAME, "default"}] = "rejected";
  EXPECT_FALSE(try_load_session(auth, "a@b.co").has_value());
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(store.calls, (std::vector<std::string>{"get a@b.co", "remove a@b.co", "get default", "remove default"}));

  // An unreadable answer doesn't say the token is bad, so the entry must survive. An empty stored
  // token gives no session either.
  store.entries[{SERVICE_NAME, "a@b.co"}] = "garbled";
  store.entries[{SERVICE_NAME, "default"}] = "";
  EXPECT_FALSE(try_load_session(auth, "a@b.co").has_value());
  AuthContext unreachable = context("http://127.0.0.1:1/token");
  // Replaces the empty entry with a good token that can't be checked, as the service is out of
  // reach. Both entries must still be there afterwards.
  store.entries[{SERVICE_NAME, "default"}] = "good";
  EXPECT_FALSE(try_load_session(unreachable, std::nullopt).has_value());
  EXPECT_EQ(store.entries.size(), 2U);
  EXPECT_EQ(store.entries.at({SERVICE_NAME, "a@b.co"}), "garbled");

  try {
    // Goes straight to the refresh, because try_load_session would turn the failure into an empty
    // result and hide the message.
    refresh_id_token(auth, "deep");
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "The identity service's answer is nested too deeply.");
  }

  // A store that can't be read must raise its error; an empty result would look like a player who
  // has not signed in.
  store.unreachable = true;
  EXPECT_THROW(try_load_session(auth, std::nullopt), CredentialStoreError);
}

// A rate limit or a failing proxy says nothing about the token; only an answer about the request
// itself may cost the player the remembered sign-in.
TEST_F(AuthTest, OnlyAnAnswerAboutTheTokenDeletesIt) {
  AuthContext auth = context(service.url("/token"));
  // The flag says whether the stored token is deleted. In this table that holds for the 4xx
  // answers other than 429; 429 and the 5xx answers keep it.
  const std::pair<int, bool> cases[] = {{400, true},  {401, true},  {403, true},  {404, true}, {429, false},
                                        {500, false}, {502, false}, {503, false}, {599, false}};
  for (const auto& [status, deleted] : cases) {
    const std::string token = "status-" + std::to_string(status);
    // Replaces the whole store, so a token kept by the previous case can't affect this one.
    store.entries = {{{SERVICE_NAME, "default"}, token}};
    EXPECT_FALSE(try_load_session(auth, std::nullopt).has_value()) << status;
    EXPECT_EQ(store.entries.empty(), deleted) << status;
    try {
      // The second refresh passes the token directly, so it works even if the entry was just
      // deleted. The wording is the same for each status, as TOKEN_EXPIRED has no line of its own;
      // only the number changes.
      refresh_id_token(auth, token);
      ADD_FAILURE() << status;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.what(), "Authentication request failed: Firebase rejected the request (status " +
                                  std::to_string(status) + ").");
    }
  }
}

TEST_F(AuthTest, ClearingIgnoresMissingEntriesOnly) {
  store.entries[{SERVICE_NAME, "default"}] = "x";
  // The email has no entry, yet its removal is tried and passes quietly, and "default" is still
  // removed after it.
  clear_stored_tokens(store, "a@b.co");
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(store.calls, (std::vector<std::string>{"remove a@b.co", "remove default"}));
  store.unreachable = true;
  // Being unable to reach the store is not the same as a missing entry: the caller must learn that
  // tokens may remain.
  EXPECT_THROW(clear_stored_tokens(store, std::nullopt), CredentialStoreError);
}

}  // namespace
}  // namespace carrowind
