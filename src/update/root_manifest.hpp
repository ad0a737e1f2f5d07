// The game's root manifest: a channel's release version and, for each platform, where its
// platform manifest is. A root manifest that lists `files` itself is the platform manifest too.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "update/manifest.hpp"
#include "update/manifest_delta.hpp"

namespace carrowind {

// The release version: `releaseVersion`, else `latestVersion`, else `version`, the first that is
// present and not empty, trimmed. Throws DataError "Root manifest does not provide
// releaseVersion" when the chosen one is not a non-blank text.
std::string root_release_version(const nlohmann::json& root);

// The URL of `platform`'s manifest: its `manifestUrl` as written, else its `path` resolved against
// the root's `baseUrl` (or, without one, against `root_url`). Throws DataError when the root has
// no platforms map, or the platform is missing, marked unavailable or names no manifest.
std::string platform_manifest_url(const std::string& root_url, const nlohmann::json& root, const std::string& platform);

// Where the root offers `platform`'s manifest as a delta of an earlier one, its URL resolved
// against `root_url`; nothing when it offers none or names it in another form. A delta only spares
// bytes, and what it gives is checked against the manifest's digest.
std::optional<ManifestDeltaRef> platform_manifest_delta(const std::string& root_url, const nlohmann::json& root,
                                                        const std::string& platform);

// Throws DataError when the platform manifest is marked unavailable or names another platform.
void check_manifest_available(const Manifest& manifest, const std::string& platform);

}  // namespace carrowind
