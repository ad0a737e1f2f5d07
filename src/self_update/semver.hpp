// The launcher's version grammar and ordering: Semantic Versioning 2.0.0 precedence, also for
// the looser pre-release forms the grammar accepts (empty identifiers, leading zeros).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace carrowind {

// Three numeric parts without leading zeros, an optional pre-release and optional build
// metadata, each of characters A-Z, a-z, 0-9, '.' and '-'. parse_semver reads this grammar by
// hand, in time linear in the text and constant stack; the pattern is its reference form, against
// which the tests hold the parser.
inline constexpr const char* SEMVER_PATTERN =
    R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$)";

struct SemanticVersion {
  // Decimal digits, as many as the text has: the grammar sets no bound.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> prerelease;
};

// Throws DataError "Invalid semantic version: {value}" with the value as passed in. Any length.
SemanticVersion parse_semver(std::string_view value);

// -1, 0 or 1; 1 when the left ranks higher.
int compare_versions(std::string_view left, std::string_view right);
int compare_prerelease(const std::vector<std::string>& left, const std::vector<std::string>& right);
int compare_prerelease_identifier(std::string_view left, std::string_view right);

// Whether the remote version ranks strictly above the current one; an unparsable current
// version counts as "0.0.0-dev". An unparsable remote version throws.
bool is_newer_version(std::string_view remote_version, std::string_view current_version);

}  // namespace carrowind
