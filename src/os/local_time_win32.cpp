/*
 * Breaks the current time down with the Microsoft calls, which take the result first and the time
 * second.
 */
#include "os/local_time.hpp"

namespace carrowind {

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

std::tm utc_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_s(&utc, &now);
  return utc;
}

}  // namespace carrowind
