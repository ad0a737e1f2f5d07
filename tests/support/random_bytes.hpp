// Bytes that look like a packed game file to the block search: no runs, no repeats, the same for
// the same seed on every run and system.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace carrowind::testing {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

}  // namespace carrowind::testing
