// Version texts, compared both ways against each other: the order must be a real order. Short
// texts are also held against the grammar's reference pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "self_update/semver.hpp"

namespace {

bool parses(std::string_view text) {
  try {
    (void)carrowind::parse_semver(text);
    return true;
  } catch (const carrowind::DataError&) {
    return false;
  }
}

// The standard library's engine recurses per character, so only short texts meet it.
constexpr std::size_t PATTERN_LIMIT = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Two versions in one input, split at the first newline.
  const std::size_t split = text.find('\n');
  const std::string_view left = text.substr(0, split);
  const std::string_view right = split == std::string_view::npos ? "1.0.0" : text.substr(split + 1);
  if (left.size() <= PATTERN_LIMIT) {
    static const std::regex pattern(carrowind::SEMVER_PATTERN);
    if (parses(left) != std::regex_match(std::string(carrowind::trim(left)), pattern)) {
      std::abort();
    }
  }
  try {
    (void)carrowind::parse_semver(left);
    (void)carrowind::parse_semver(right);
  } catch (const carrowind::DataError&) {
    return 0;
  }
  const int forward = carrowind::compare_versions(left, right);
  const int backward = carrowind::compare_versions(right, left);
  if (forward != -backward || carrowind::compare_versions(left, left) != 0) {
    std::abort();
  }
  return 0;
}
