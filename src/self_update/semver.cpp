/*
 * Parses version texts and ranks them. compare_versions parses both sides, compares major, minor
 * and patch as digit strings, and turns to the pre-release identifiers only when those tie.
 * Numbers are never converted to integers, so their length cannot overflow anything. The
 * comparisons return -1, 0 or 1, and is_newer_version builds its answer on that sign.
 */
#include "self_update/semver.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace carrowind {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// Empty text is not a number here, so an empty pre-release identifier is compared as text.
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// string_view::compare promises only the sign of its result, not its size; this brings it to -1, 0
// or 1.
int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length, compared by value: leading zeros do not count.
int compare_numbers(std::string_view left, std::string_view right) {
  const auto significant = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  left = significant(left);
  right = significant(right);
  // With leading zeros gone, the longer number is the larger: "10" beats "9", though plain text
  // order says otherwise. At equal length, text order and numeric order agree. Zero becomes empty
  // text, so "0" and "00" are equal.
  if (left.size() != right.size()) {
    return left.size() > right.size() ? 1 : -1;
  }
  return sign(left.compare(right));
}

}  // namespace

// The grammar of SEMVER_PATTERN, read in one pass: a regular expression engine recurses per
// character, and a version of a few ten thousand characters from a host would exhaust the stack.
SemanticVersion parse_semver(std::string_view value) {
  const std::string_view text = trim(value);
  const auto fail = [&]() -> void { throw DataError("Invalid semantic version: " + std::string(value)); };
  std::size_t pos = 0;
  // Advances the shared position past the accepted characters and returns them, possibly none;
  // callers decide whether empty is an error.
  const auto take_while = [&](auto&& accepts) {
    const std::size_t start = pos;
    while (pos < text.size() && accepts(text[pos])) {
      ++pos;
    }
    return text.substr(start, pos - start);
  };
  const auto numeric_part = [&] {
    // A lone "0" passes, while "01" and an empty part fail.
    const std::string_view digits = take_while(is_digit);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) {
      fail();
    }
    return std::string(digits);
  };
  const auto separator = [&](char expected) {
    if (pos >= text.size() || text[pos] != expected) {
      fail();
    }
    ++pos;
  };
  const auto identifiers = [&] {
    // The dot is an accepted character, so this takes the whole dotted run and stops at '+' or the
    // end.
    const std::string_view part = take_while(is_identifier_char);
    if (part.empty()) {
      fail();
    }
    return part;
  };

  SemanticVersion version;
  version.major = numeric_part();
  separator('.');
  version.minor = numeric_part();
  separator('.');
  version.patch = numeric_part();
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    const std::string_view prerelease = identifiers();
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = prerelease.find('.', start);
      // When no dot is left, npos serves as the length and takes the rest. "alpha..1" gives
      // "alpha", "" and "1". At least one identifier is always added, so an empty list means that
      // the version has no pre-release.
      version.prerelease.emplace_back(prerelease.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) {
        break;
      }
      start = dot + 1;
    }
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // Build metadata is checked but not kept, so "1.0.0+a" and "1.0.0+b" compare as equal.
    identifiers();
  }
  if (pos != text.size()) {
    fail();
  }
  return version;
}

int compare_prerelease_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    return compare_numbers(left, right);
  }
  // A number ranks below any text, so "1" comes before "alpha". Text goes by character code:
  // "rc10" ranks below "rc2", because its digits are part of a text.
  if (left_numeric != right_numeric) {
    return left_numeric ? -1 : 1;
  }
  return sign(left.compare(right));
}

int compare_prerelease(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  // A version without a pre-release ranks above the same one with it: "1.0.0" beats "1.0.0-rc.1".
  if (left.empty() || right.empty()) {
    return left.empty() == right.empty() ? 0 : (left.empty() ? 1 : -1);
  }
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int result = compare_prerelease_identifier(left[i], right[i]); result != 0) {
      return result;
    }
  }
  // All shared identifiers are equal, so the longer list wins: "alpha.1" ranks above "alpha".
  return left.size() == right.size() ? 0 : (left.size() > right.size() ? 1 : -1);
}

int compare_versions(std::string_view left, std::string_view right) {
  // Both sides are parsed before anything is compared, so an invalid one throws even where the
  // major numbers would already decide.
  const SemanticVersion a = parse_semver(left);
  const SemanticVersion b = parse_semver(right);
  for (const auto& [x, y] :
       {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor}, std::pair{&a.patch, &b.patch}}) {
    if (const int result = compare_numbers(*x, *y); result != 0) {
      return result;
    }
  }
  return compare_prerelease(a.prerelease, b.prerelease);
}

bool is_newer_version(std::string_view remote_version, std::string_view current_version) {
  try {
    return compare_versions(remote_version, current_version) > 0;
  } catch (const DataError&) {
    return compare_versions(remote_version, "0.0.0-dev") > 0;
  }
}

}  // namespace carrowind
