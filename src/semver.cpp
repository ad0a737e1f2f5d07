/*
 * Parses semantic versions and ranks them, giving 1, 0 or -1 when the left one is newer, equal or
 * older. The first difference in major, minor or patch decides, and the prerelease identifiers
 * count only when all three are equal. Numbers stay text throughout, so a long one cannot
 * overflow.
 */
#include "semver.hpp"

#include <algorithm>
#include <regex>

#include "errors.hpp"
#include "text.hpp"

namespace carrowind {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length, compared by value: leading zeros do not count.
int compare_numbers(std::string_view left, std::string_view right) {
  const auto significant = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  left = significant(left);
  right = significant(right);
  // Without leading zeros the longer number is the larger, so "10" beats "9" by length. At equal
  // length, text order is numeric order. "0" and "000" both become empty and compare equal.
  if (left.size() != right.size()) {
    return left.size() > right.size() ? 1 : -1;
  }
  return sign(left.compare(right));
}

}  // namespace

SemanticVersion parse_semver(std::string_view value) {
  static const std::regex pattern(SEMVER_PATTERN);
  const std::string text(trim(value));
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    throw ValueError("Invalid semantic version: " + std::string(value));
  }
  SemanticVersion version{match[1].str(), match[2].str(), match[3].str(), {}};
  if (match[4].matched) {
    const std::string prerelease = match[4].str();
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = prerelease.find('.', start);
      // For the last identifier dot is npos, and substr cuts the oversized count at the end of the
      // text: "rc.1" gives "rc" from 0 to 2, then "1" from 3 on.
      version.prerelease.push_back(prerelease.substr(start, dot - start));
      if (dot == std::string::npos) {
        break;
      }
      start = dot + 1;
    }
  }
  return version;
}

int compare_prerelease_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    return compare_numbers(left, right);
  }
  // A numeric identifier ranks below one with other characters: "1" comes before "alpha". Two that
  // are not numeric compare as text, so "rc10" comes before "rc2".
  if (left_numeric != right_numeric) {
    return left_numeric ? -1 : 1;
  }
  return sign(left.compare(right));
}

int compare_prerelease(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  // No identifiers means a finished release, which ranks above its prereleases: 1.0.0 is newer
  // than 1.0.0-rc.1.
  if (left.empty() || right.empty()) {
    return left.empty() == right.empty() ? 0 : (left.empty() ? 1 : -1);
  }
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int result = compare_prerelease_identifier(left[i], right[i]); result != 0) {
      return result;
    }
  }
  // When the shared identifiers are equal, the longer list is newer: alpha.1 beats alpha.
  return left.size() == right.size() ? 0 : (left.size() > right.size() ? 1 : -1);
}

int compare_versions(std::string_view left, std::string_view right) {
  const SemanticVersion a = parse_semver(left);
  const SemanticVersion b = parse_semver(right);
  for (const auto& [x, y] : {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor}, std::pair{&a.patch, &b.patch}}) {
    if (const int result = compare_numbers(*x, *y); result != 0) {
      return result;
    }
  }
  return compare_prerelease(a.prerelease, b.prerelease);
}

bool is_newer_version(std::string_view remote_version, std::string_view current_version) {
  try {
    return compare_versions(remote_version, current_version) > 0;
  } catch (const ValueError&) {
    // A current version that does not parse counts as 0.0.0-dev, so a remote 0.0.0 is already
    // newer. If the remote version is the invalid one, this second call throws ValueError again
    // and the caller receives it.
    return compare_versions(remote_version, "0.0.0-dev") > 0;
  }
}

}  // namespace carrowind
