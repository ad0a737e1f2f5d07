/*
 * Signs players up and in with the identity service, renews their ID tokens and keeps refresh
 * tokens in the credential store. A request goes through _safe_post, which turns HTTP failures
 * into the launcher's own errors, then through parse_response, and its members are then read
 * strictly into an AuthSession. A password sign-in stores its refresh token under the email and
 * under "default"; try_load_session later tries such entries to get a session without a password.
 * State lives in the store and the AuthContext passed in, not here.
 */
#include "identity/auth.hpp"

#include <chrono>
#include <limits>
#include <vector>

#include "base/json_value.hpp"
#include "files/json_document.hpp"

namespace carrowind {
namespace {

constexpr auto AUTH_TIME_LIMIT = std::chrono::seconds(30);
// The identity service answers with a few tokens and names: a few KiB.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{1} << 20;
// In seconds, and used just when the answer leaves the lifetime out; a present but unreadable one
// is an error.
constexpr std::int64_t DEFAULT_LIFETIME = 3600;

// Compared with the whole code. A code that is not listed gets a general text, so the service's
// raw words do not reach the player.
const std::pair<const char*, const char*> ERROR_DETAILS[] = {
    {"EMAIL_EXISTS", "that email is already registered"},
    {"EMAIL_NOT_FOUND", "no account exists for that email"},
    {"INVALID_EMAIL", "the email address is invalid"},
    {"INVALID_LOGIN_CREDENTIALS", "invalid email or password"},
    {"INVALID_PASSWORD", "invalid email or password"},
    {"MISSING_PASSWORD", "enter a password"},
    {"OPERATION_NOT_ALLOWED", "email/password sign-in is disabled in Firebase"},
    {"USER_DISABLED", "that account is disabled"},
    {"WEAK_PASSWORD", "the password is too weak"},
};

// The request's URL holds the API key and its body the password or a token, so neither failure
// carries anything of the request, nor the lower-level error's own text.
template <typename Post>
std::string _safe_post(Post&& post) {
  // The request is passed in as a callable so that it runs inside this try, be it JSON or a form.
  // Exceptions of other kinds than these two pass through unchanged.
  try {
    return post();
  } catch (const HttpStatusError& response) {
    const std::string text = "Authentication request failed: " + _firebase_error_detail(&response) + " (status " +
                             std::to_string(response.status) + ").";
    // The split decides the fate of a stored token: try_load_session deletes it on a rejection, so
    // 429 and 503 must not count as one, while 400 does.
    if (response.status == 429 || response.status >= 500) {
      throw AuthUnavailableError(text);
    }
    throw AuthRejectedError(text);
  } catch (const HttpTransportError&) {
    throw AuthNetworkError("Network error during authentication.");
  }
}

nlohmann::json parse_response(const std::string& body) {
  nlohmann::json response;
  try {
    response = parse_json<nlohmann::json>(body);
  } catch (const JsonReadError& error) {
    if (error.reason == JsonReadError::Reason::too_deep) {
      throw RuntimeError("The identity service's answer is nested too deeply.");
    }
    throw RuntimeError("The identity service sent an answer the launcher cannot read.");
  }
  // An array or a bare string is valid JSON but no answer, so callers may rely on getting an
  // object.
  if (!response.is_object()) {
    throw RuntimeError("The identity service sent an answer the launcher cannot read.");
  }
  return response;
}

// The reference points into the response, which must outlive its use.
const std::string& required_text(const nlohmann::json& response, const char* name) {
  const nlohmann::json* value = find_member(response, name);
  if (value == nullptr || !value->is_string()) {
    throw RuntimeError("The identity service's answer lacks " + std::string(name) + ".");
  }
  return value->get_ref<const std::string&>();
}

std::optional<std::string> optional_text(const nlohmann::json& response, const char* name) {
  const nlohmann::json* value = find_member(response, name);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

double lifetime(const nlohmann::json& response, const char* name) {
  const nlohmann::json* value = find_member(response, name);
  if (value == nullptr) {
    return static_cast<double>(DEFAULT_LIFETIME);
  }
  // Null is treated as unreadable rather than absent, so it does not fall back to the default
  // lifetime.
  const std::optional<std::int64_t> seconds = value->is_null() ? std::nullopt : whole_number(*value);
  if (!seconds) {
    throw RuntimeError("The identity service's answer has an unreadable " + std::string(name) + ".");
  }
  return static_cast<double>(*seconds);
}

AuthSession sign_in_with(AuthContext& context, const std::string& path, const std::string& email,
                         const std::string& password) {
  nlohmann::ordered_json body;
  body["email"] = email;
  body["password"] = password;
  body["returnSecureToken"] = true;
  const std::string url = _endpoint(context, path);
  const nlohmann::json response =
      parse_response(_safe_post([&] { return context.http.post_json(url, body, AUTH_TIME_LIMIT, MAX_ANSWER_BYTES); }));
  // The answer is read in full before anything is stored, so an answer without its tokens leaves
  // the store as it was.
  AuthSession session = _build_session_from_response(response, email, context.now());
  _store_refresh_token(context.store, email, session.refresh_token);
  // The second entry, "default", lets try_load_session find the token when it has no email to go
  // by.
  _store_refresh_token(context.store, std::nullopt, session.refresh_token);
  return session;
}

}  // namespace

// With expires_at 10000 the session is valid at 9939 and no longer at 9940. Infinity less 60 is
// still infinity, so the development session does not expire; a default-constructed session,
// expiring at 0, is invalid at any present clock time.
bool AuthSession::is_valid(double now) const { return now < expires_at - 60.0; }

bool AuthSession::is_valid() const { return is_valid(wall_clock_seconds()); }

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty key stops the call here, before a request is sent.
std::string _firebase_api_key(std::string_view api_key) {
  if (api_key.empty()) {
    throw RuntimeError("Firebase public client config is missing from this build.");
  }
  return std::string(api_key);
}

std::string _endpoint(const AuthContext& context, const std::string& path) {
  // The path brings its own leading slash and no query: /accounts:signUp gives an address ending
  // in /accounts:signUp?key= and the key.
  return context.identity_base + path + "?key=" + _firebase_api_key(context.api_key);
}

std::string _firebase_error_detail(const HttpStatusError* response) {
  if (response == nullptr) {
    return "no response from Firebase";
  }
  nlohmann::json body;
  try {
    body = parse_json<nlohmann::json>(response->body);
  } catch (const JsonReadError&) {
    return "Firebase returned an unexpected response";
  }
  std::string code;
  if (const nlohmann::json* error = find_member(body, "error"); error != nullptr) {
    if (const nlohmann::json* message = find_member(*error, "message"); message != nullptr && message->is_string()) {
      code = message->get<std::string>();
    }
  }
  // Firebase can follow this code with an explanation after a colon, which a comparison of the
  // whole text would miss.
  if (code.starts_with("WEAK_PASSWORD")) {
    return "the password is too weak";
  }
  for (const auto& [known, detail] : ERROR_DETAILS) {
    if (code == known) {
      return detail;
    }
  }
  return "Firebase rejected the request";
}

AuthSession _build_session_from_response(const nlohmann::json& response, const std::optional<std::string>& email,
                                         double now) {
  AuthSession session;
  const double seconds = lifetime(response, "expiresIn");
  session.id_token = required_text(response, "idToken");
  session.refresh_token = required_text(response, "refreshToken");
  session.expires_at = now + seconds;
  // Taken from the caller, not from the answer, so the session and its entry in the store go by
  // the same name.
  session.email = email;
  session.user_id = optional_text(response, "localId");
  return session;
}

AuthSession signup_email_password(AuthContext& context, const std::string& email, const std::string& password) {
  return sign_in_with(context, "/accounts:signUp", email, password);
}

AuthSession login_email_password(AuthContext& context, const std::string& email, const std::string& password) {
  return sign_in_with(context, "/accounts:signInWithPassword", email, password);
}

AuthSession refresh_id_token(AuthContext& context, const std::string& refresh_token) {
  const std::string url = context.securetoken_url + "?key=" + _firebase_api_key(context.api_key);
  // This endpoint takes a form instead of JSON and spells the members of its answer with
  // underscores, so _build_session_from_response cannot read it.
  const std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"},
                                                                 {"refresh_token", refresh_token}};
  const nlohmann::json response =
      parse_response(_safe_post([&] { return context.http.post_form(url, form, AUTH_TIME_LIMIT, MAX_ANSWER_BYTES); }));
  AuthSession session;
  const double seconds = lifetime(response, "expires_in");
  session.id_token = required_text(response, "id_token");
  session.refresh_token = required_text(response, "refresh_token");
  session.expires_at = context.now() + seconds;
  session.email = optional_text(response, "email");
  session.user_id = optional_text(response, "user_id");
  return session;
}

AuthSession dev_bearer_session(const std::optional<std::string>& dev_bearer_token) {
  if (!dev_bearer_token || dev_bearer_token->empty()) {
    throw RuntimeError("Development bearer token is missing from this build.");
  }
  AuthSession session;
  session.id_token = *dev_bearer_token;
  // There is no refresh token to renew this session with, so it is given an endless life. The
  // empty refresh token also makes write_game_auth_session skip it.
  session.expires_at = std::numeric_limits<double>::infinity();
  session.email = "dev-token";
  session.user_id = "dev-token";
  return session;
}

void _store_refresh_token(CredentialStore& store, const std::optional<std::string>& email,
                          const std::string& refresh_token) {
  const std::string user = email && !email->empty() ? *email : "default";
  store.set(SERVICE_NAME, user, refresh_token);
}

std::optional<AuthSession> try_load_session(AuthContext& context, const std::optional<std::string>& email_hint) {
  std::vector<std::string> users;
  if (email_hint && !email_hint->empty()) {
    users.push_back(*email_hint);
  }
  users.emplace_back("default");
  for (const std::string& user : users) {
    const std::optional<std::string> token = context.store.get(SERVICE_NAME, user);
    if (!token || token->empty()) {
      continue;
    }
    try {
      // AuthRejectedError is itself a RuntimeError, so its handler has to stand first; otherwise
      // rejected tokens would stay in the store. After a handled failure the loop goes on to the
      // next entry.
      AuthSession session = refresh_id_token(context, *token);
      session.email = email_hint;
      return session;
    } catch (const AuthRejectedError&) {
      // The service no longer accepts this token: the player must sign in with the password.
      context.store.remove(SERVICE_NAME, user);
    } catch (const RuntimeError&) {
      // Unreachable service, no configuration or an unreadable answer: the entry stays for
      // the next attempt.
    }
  }
  return std::nullopt;
}

void clear_stored_tokens(CredentialStore& store, const std::optional<std::string>& email) {
  std::vector<std::string> users;
  if (email && !email->empty()) {
    users.push_back(*email);
  }
  users.emplace_back("default");
  for (const std::string& user : users) {
    // The try sits inside the loop so that a missing entry for the email does not keep "default"
    // from being deleted.
    try {
      store.remove(SERVICE_NAME, user);
    } catch (const PasswordDeleteError&) {
      // Nothing was stored under this name.
    }
  }
}

}  // namespace carrowind
