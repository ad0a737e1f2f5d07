/*
 * Reads the clock as local calendar time; the two platforms' conversion functions take their
 * arguments in opposite order.
 */
#include "local_time.hpp"

namespace carrowind {

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace carrowind
