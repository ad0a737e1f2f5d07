/*
 * Reads the release version and the place of a platform's manifest out of a channel's root JSON,
 * and checks a parsed platform manifest against the platform asked for. What an update cannot go
 * on without throws DataError when it is missing or malformed, while a delta, which is optional,
 * is then just left out. References found in the root are turned into URLs here, but nothing is
 * fetched.
 */
#include "update/root_manifest.hpp"

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace carrowind {

std::string root_release_version(const nlohmann::json& root) {
  // The choice is made before the type is looked at: a chosen member that is not text throws below
  // and does not fall back to the next name. `version` is chosen without a look, so the null test
  // below is what catches a root with none of the three.
  const char* chosen = "version";
  if (!is_empty_member(root, "releaseVersion")) {
    chosen = "releaseVersion";
  } else if (!is_empty_member(root, "latestVersion")) {
    chosen = "latestVersion";
  }
  const nlohmann::json* value = find_member(root, chosen);
  if (value == nullptr || !value->is_string() || trim(value->get_ref<const std::string&>()).empty()) {
    throw DataError("Root manifest does not provide releaseVersion");
  }
  return std::string(trim(value->get_ref<const std::string&>()));
}

std::string platform_manifest_url(const std::string& root_url, const nlohmann::json& root,
                                  const std::string& platform) {
  const nlohmann::json* platforms = find_member(root, "platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    throw DataError("Root manifest does not contain a platforms map");
  }
  const nlohmann::json* entry = find_member(*platforms, platform);
  if (entry == nullptr || !entry->is_object() || entry->empty()) {
    throw DataError("Platform " + platform + " is not available in the distribution manifest");
  }
  const bool has_manifest_url = !is_empty_member(*entry, "manifestUrl");
  // An `available` member, when present, decides alone, even against a manifest URL. Without one,
  // naming a manifest by either member is enough.
  const bool available = find_member(*entry, "available") != nullptr
                             ? !is_empty_member(*entry, "available")
                             : has_manifest_url || !is_empty_member(*entry, "path");
  if (!available) {
    throw DataError("Platform " + platform + " is marked unavailable in the distribution manifest");
  }
  // An entry can be marked available and still name no manifest, so the candidate is checked again
  // here.
  const nlohmann::json* candidate = find_member(*entry, has_manifest_url ? "manifestUrl" : "path");
  if (candidate == nullptr || !candidate->is_string() || trim(candidate->get_ref<const std::string&>()).empty()) {
    throw DataError("Platform " + platform + " does not provide a manifest URL");
  }
  const std::string reference(trim(candidate->get_ref<const std::string&>()));
  // Returned without being resolved against `baseUrl` or the root's URL; only a `path` is.
  if (has_manifest_url) {
    return reference;
  }
  const nlohmann::json* base_url = find_member(root, "baseUrl");
  if (base_url != nullptr && base_url->is_string() && !trim(base_url->get_ref<const std::string&>()).empty()) {
    // Ends in exactly one slash, whether `baseUrl` was written as "host/game" or "host/game//".
    // Standard URL resolution replaces what follows the last slash of the base, so without it
    // "game" would be lost from the result.
    const std::string base = std::string(without_trailing_slashes(trim(base_url->get_ref<const std::string&>()))) + "/";
    return resolve_url(base, reference);
  }
  return resolve_url(root_url, reference);
}

std::optional<ManifestDeltaRef> platform_manifest_delta(const std::string& root_url, const nlohmann::json& root,
                                                        const std::string& platform) {
  const nlohmann::json* platforms = find_member(root, "platforms");
  const nlohmann::json* entry =
      platforms != nullptr && platforms->is_object() ? find_member(*platforms, platform) : nullptr;
  // Each lookup goes on only from an object, so a root without platforms, entry or delta ends in a
  // null here and gives nothing.
  const nlohmann::json* delta = entry != nullptr && entry->is_object() ? find_member(*entry, "delta") : nullptr;
  if (delta == nullptr || !delta->is_object()) {
    return std::nullopt;
  }
  const nlohmann::json* from = find_member(*delta, "from");
  const nlohmann::json* url = find_member(*delta, "url");
  const nlohmann::json* size = find_member(*delta, "size");
  const nlohmann::json* sha256 = find_member(*delta, "sha256");
  // Each null test stands before the type test, and each type test before the value is read, since
  // reading a JSON value as the wrong type throws. A size of 0 is refused here, though a manifest
  // pin accepts it.
  if (from == nullptr || !from->is_string() || url == nullptr || !url->is_string() ||
      trim(url->get_ref<const std::string&>()).empty() || size == nullptr || !size->is_number_integer() ||
      size->get<std::int64_t>() <= 0 || sha256 == nullptr || !sha256->is_string()) {
    return std::nullopt;
  }
  return ManifestDeltaRef{from->get<std::string>(), resolve_url(root_url, trim(url->get_ref<const std::string&>())),
                          size->get<std::int64_t>(), sha256->get<std::string>()};
}

void check_manifest_available(const Manifest& manifest, const std::string& platform) {
  if (!manifest.available) {
    throw DataError("Platform " + platform + " is marked unavailable");
  }
  // A manifest that names no platform passes; only a different name is refused.
  if (manifest.platform && *manifest.platform != platform) {
    throw DataError("Manifest platform " + *manifest.platform + " does not match this client platform " + platform);
  }
}

}  // namespace carrowind
