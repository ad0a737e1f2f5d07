// Contents for the block search: bytes that look like a packed game file (no runs, no repeats,
// the same for the same seed on every run and system), and what games are full of besides
// (padding, solid colour, one record again and again).
#pragma once

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace carrowind::testing {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

// `pattern` repeated to `size` bytes.
inline std::string repeated(std::string_view pattern, std::size_t size) {
  if (pattern.empty()) {
    throw std::invalid_argument("nothing to repeat");
  }
  std::string bytes;
  bytes.reserve(size + pattern.size());
  while (bytes.size() < size) {
    bytes += pattern;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace carrowind::testing
