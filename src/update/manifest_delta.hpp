// A platform manifest as the lines that changed since the one before: a release that changes a few
// thousand files of a hundred thousand is fetched as those entries, not as every entry again.
//
// A delta is a text of lines, each one JSON value. The first names its format and the manifest it
// applies to, by size and SHA-256:
//   {"format": "carrowind-manifest-delta 1", "from": {"size": 1234, "sha256": "..."}}
// Each line after it is one edit of the earlier manifest's lines (each with its line break, the
// last one perhaps without), in the order of the lines they edit and never overlapping:
//   [first line, lines removed, "line put in their place", ...]
// with lines counted from 0. What applying it gives is checked against the size and SHA-256 that
// the root manifest names, so a delta can only ever give the manifest the root names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace carrowind {

class FileReader;

inline constexpr std::string_view MANIFEST_DELTA_FORMAT = "carrowind-manifest-delta 1";
// The longest line of a delta: an edit holds at most this much of the lines it puts in.
inline constexpr std::size_t MANIFEST_DELTA_LINE_BYTES = std::size_t{1} << 20;

// Where a root manifest offers a platform manifest as a delta of an earlier one.
struct ManifestDeltaRef {
  // The SHA-256 of the manifest it applies to.
  std::string from;
  std::string url;
  std::int64_t size = 0;
  std::string sha256;
};

// Writes the manifest that `delta` makes of `earlier`, a piece at a time, to `write`, both read a
// piece at a time; throws DataError when the delta is not one of this format or not of `earlier`,
// whose SHA-256 is `earlier_sha256`, and SystemError when either cannot be read.
void apply_manifest_delta(const FileReader& earlier, const std::string& earlier_sha256, const FileReader& delta,
                          const std::function<void(std::string_view)>& write);

}  // namespace carrowind
