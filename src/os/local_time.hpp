#pragma once

#include <ctime>

namespace carrowind {

// The local wall-clock time now, broken down.
std::tm local_time_now();

// The time now in UTC, broken down.
std::tm utc_time_now();

}  // namespace carrowind
