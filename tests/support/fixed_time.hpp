#pragma once

#include <ctime>

namespace carrowind::testing {

// 2024-05-01 13:45:09, local time.
inline std::tm fixed_local_time() {
  std::tm time{};
  time.tm_year = 124;
  time.tm_mon = 4;
  time.tm_mday = 1;
  time.tm_hour = 13;
  time.tm_min = 45;
  time.tm_sec = 9;
  return time;
}

}  // namespace carrowind::testing
