// Accounts: the identity service (Firebase Authentication's REST API), the refresh tokens kept in
// the credential store, and the signed-in session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "net/http.hpp"
#include "os/credential_store.hpp"
#include "build_settings.hpp"

namespace carrowind {

inline constexpr const char* SERVICE_NAME = "CarrowindLauncher";

struct AuthSession {
  std::string id_token;
  std::string refresh_token;
  // Seconds since the Unix epoch; infinity for the development session.
  double expires_at = 0.0;
  std::optional<std::string> email;
  std::optional<std::string> user_id;

  // True while `now` (seconds since the epoch) is more than a minute before expiry, so a token
  // is renewed before the service would refuse it.
  bool is_valid(double now) const;
  bool is_valid() const;
};

// The identity service answered and refused: the token or the password is no good.
class AuthRejectedError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The identity service answered, but for itself rather than about the request: a rate limit
// (429) or a failure of the service or a proxy in front of it (500 to 599). The text is that of a
// rejection; a stored token is not to blame and stays.
class AuthUnavailableError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The identity service could not be reached.
class AuthNetworkError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

double wall_clock_seconds();

// What the identity calls take from outside. The endpoints default to the build's; tests point
// them at a local identity service.
struct AuthContext {
  // The identity service's public key for this launcher; empty when the build has none.
  std::string api_key;
  HttpClient& http;
  CredentialStore& store;
  std::string identity_base = std::string(build::FIREBASE_IDENTITY_BASE);
  std::string securetoken_url = std::string(build::FIREBASE_SECURETOKEN_URL);
  std::function<double()> now = wall_clock_seconds;
};

AuthSession signup_email_password(AuthContext& context, const std::string& email, const std::string& password);
AuthSession login_email_password(AuthContext& context, const std::string& email, const std::string& password);
AuthSession refresh_id_token(AuthContext& context, const std::string& refresh_token);
AuthSession dev_bearer_session(const std::optional<std::string>& dev_bearer_token);

// Steps of the above, open for tests.
std::string _firebase_api_key(std::string_view api_key);
std::string _endpoint(const AuthContext& context, const std::string& path);
std::string _firebase_error_detail(const HttpStatusError* response);
AuthSession _build_session_from_response(const nlohmann::json& response, const std::optional<std::string>& email,
                                         double now);

// Refresh tokens in the credential store, under SERVICE_NAME.
void _store_refresh_token(CredentialStore& store, const std::optional<std::string>& email,
                          const std::string& refresh_token);
// Tries the hint's entry, then "default"; an entry whose token the service rejects is deleted.
std::optional<AuthSession> try_load_session(AuthContext& context, const std::optional<std::string>& email_hint);
// Deletes the email's entry, then "default"; a missing entry is no error.
void clear_stored_tokens(CredentialStore& store, const std::optional<std::string>& email);

}  // namespace carrowind
