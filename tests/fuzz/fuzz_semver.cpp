// Version texts, compared both ways against each other: the order must be a real order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "errors.hpp"
#include "semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two versions in one input, split at the first newline.
  const std::size_t split = text.find('\n');
  const std::string_view left = text.substr(0, split);
  const std::string_view right = split == std::string_view::npos ? "1.0.0" : text.substr(split + 1);
  try {
    (void)carrowind::parse_semver(left);
    (void)carrowind::parse_semver(right);
  } catch (const carrowind::ValueError&) {
    return 0;
  }
  const int forward = carrowind::compare_versions(left, right);
  const int backward = carrowind::compare_versions(right, left);
  if (forward != -backward || carrowind::compare_versions(left, left) != 0) {
    std::abort();
  }
  return 0;
}
