// The signed-in session.
#pragma once

#include <optional>
#include <string>

namespace carrowind {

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

}  // namespace carrowind
