// Reading the JSON text of a root or platform manifest as it was served, entry by entry.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "update/manifest.hpp"

namespace carrowind {

// A manifest's JSON text as read: its members, without the elements of `files` and the members
// of `blockIndexes`, which became records as soon as each was read, and without members no
// manifest has. A manifest of many files so costs about its records in memory, not the many
// times larger JSON values of its entries.
struct ManifestText {
  nlohmann::json document;
  ManifestEntries entries;
};

// Reads the JSON text of a root or platform manifest, as reading it whole into one JSON value and
// then its entries would; throws JsonReadError.
ManifestText read_manifest_text(std::string_view text);

}  // namespace carrowind
