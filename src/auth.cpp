/*
 * Judges a session by its expiry alone, so the default expires_at of 0 is already expired and
 * infinity stays valid.
 */
#include "auth.hpp"

#include <chrono>

namespace carrowind {

bool AuthSession::is_valid(double now) const { return now < expires_at - 60.0; }

bool AuthSession::is_valid() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return is_valid(std::chrono::duration<double>(since_epoch).count());
}

}  // namespace carrowind
