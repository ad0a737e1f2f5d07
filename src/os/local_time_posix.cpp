/*
 * Breaks the current time down with the reentrant POSIX calls, which fill the caller's struct
 * instead of a shared one.
 */
#include "os/local_time.hpp"

namespace carrowind {

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::tm utc_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

}  // namespace carrowind
