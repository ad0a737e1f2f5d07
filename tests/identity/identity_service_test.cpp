// The identity client against the real Firebase Authentication emulator.
#include <gtest/gtest.h>

#include <atomic>

#include "identity/auth.hpp"
#include "settings/config.hpp"
#include "support/fake_credential_store.hpp"
#include "support/identity_emulator.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::FakeCredentialStore;
using testing::IdentityEmulator;
using testing::shared_identity_emulator;

// The emulator is shared, so two tests using one address would meet each other's accounts. The
// counter keeps addresses apart within a process (player1, player2 and so on), and the process id
// keeps apart test programs that run separately.
std::string fresh_email() {
  static std::atomic<int> counter = 0;
  return "player" + std::to_string(++counter) + "-" + std::to_string(::getpid()) + "@carrowind.example";
}

class IdentityServiceTest : public ::testing::Test {
 protected:
  // The build's API key is the emulator's own, and the settings come from the fixture's temporary
  // folder rather than a real home.
  IdentityServiceTest() {
    BuildSettings build;
    build.firebase_api_key = IdentityEmulator::API_KEY;
    config = Config::load(home.path(), build);
  }

  AuthContext context() {
    return AuthContext{config.firebase_api_key, http, store, shared_identity_emulator().identity_base(),
                       shared_identity_emulator().securetoken_url()};
  }

  // Returns the text of the exception that `call` throws, after checking that it quotes neither
  // the password nor the API key. "wrong-secret-password" is covered too, because it contains
  // "secret-password". A call that succeeds gives "no failure", which matches none of the expected
  // messages.
  std::string failure_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& error) {
      const std::string text = error.what();
      for (const char* secret : {"secret-password", IdentityEmulator::API_KEY}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
      }
      return text;
    }
    return "no failure";
  }

  testing::TempDir home;
  Config config;
  HttpClient http;
  FakeCredentialStore store;
};

TEST_F(IdentityServiceTest, CreateSignInRefresh) {
  AuthContext auth = context();
  const std::string email = fresh_email();
  // Read before the request, so the expiry lies slightly later than this time plus 3600 seconds;
  // the margin of 5 seconds absorbs the time the sign-up takes.
  const double before = wall_clock_seconds();
  const AuthSession created = signup_email_password(auth, email, "secret-password");
  EXPECT_EQ(created.email, email);
  EXPECT_TRUE(created.user_id.has_value());
  EXPECT_FALSE(created.id_token.empty());
  EXPECT_NEAR(created.expires_at, before + 3600, 5);
  EXPECT_TRUE(created.is_valid());
  // One refresh token is filed twice, under the player's email and under "default".
  EXPECT_EQ(store.entries.at({SERVICE_NAME, email}), created.refresh_token);
  EXPECT_EQ(store.entries.at({SERVICE_NAME, "default"}), created.refresh_token);

  const AuthSession signed_in = login_email_password(auth, email, "secret-password");
  EXPECT_EQ(signed_in.user_id, created.user_id);

  const AuthSession refreshed = refresh_id_token(auth, signed_in.refresh_token);
  EXPECT_EQ(refreshed.user_id, created.user_id);
  EXPECT_FALSE(refreshed.id_token.empty());
  EXPECT_FALSE(refreshed.refresh_token.empty());
}

TEST_F(IdentityServiceTest, RejectionsCarryTheServicesReason) {
  AuthContext auth = context();
  const std::string email = fresh_email();
  signup_email_password(auth, email, "secret-password");
  // The sign-up above has already used the store. Forgetting those calls makes the final check
  // speak for the rejected requests alone.
  store.calls.clear();
  EXPECT_EQ(failure_of([&] { login_email_password(auth, email, "wrong-secret-password"); }),
            "Authentication request failed: invalid email or password (status 400).");
  EXPECT_EQ(failure_of([&] { signup_email_password(auth, email, "secret-password"); }),
            "Authentication request failed: that email is already registered (status 400).");
  EXPECT_EQ(failure_of([&] { signup_email_password(auth, fresh_email(), "12345"); }),
            "Authentication request failed: the password is too weak (status 400).");
  EXPECT_EQ(failure_of([&] { login_email_password(auth, fresh_email(), "secret-password"); }),
            "Authentication request failed: no account exists for that email (status 400).");
  // Just the start of this message is pinned: rfind with position 0 returns 0 when the text begins
  // with the prefix.
  EXPECT_EQ(failure_of([&] {
              refresh_id_token(auth, "not-a-token-the-service-issued");
            }).rfind("Authentication request failed: ", 0),
            0U);
  EXPECT_TRUE(store.calls.empty());
}

}  // namespace
}  // namespace carrowind
