/*
 * Decides whether a release may be taken and finds what its root pins. The trust built from the
 * key list is what a signed root is opened against, and its channel and expiry are checked on the
 * opened content. The pin read from a root is later compared with the size and digest of the
 * platform manifest that arrived. Refusals are thrown as DataError.
 */
#include "update/release_trust.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "files/sha256.hpp"
#include "net/http.hpp"
#include "update/root_manifest.hpp"
#include "update/verified_files.hpp"

namespace carrowind {

ReleaseTrust release_trust(std::string channel, std::string_view public_keys) {
  ReleaseTrust trust;
  trust.channel = std::move(channel);
  // Blank entries are dropped: "k1, ,k2" gives k1, skips the space, then takes k2. An empty list
  // leaves no keys.
  while (!public_keys.empty()) {
    const std::size_t comma = std::min(public_keys.find(','), public_keys.size());
    if (const std::string_view key = trim(public_keys.substr(0, comma)); !key.empty()) {
      trust.public_keys.emplace_back(key);
    }
    // After the last key there is no comma to step over: with "k2" left, comma is 2 and comma + 1
    // would be 3, past the end of the view, so the step is held to 2 and the loop ends.
    public_keys.remove_prefix(std::min(comma + 1, public_keys.size()));
  }
  return trust;
}

SignedContent open_signed_release(const nlohmann::json& root, const std::string& url, const ReleaseTrust& trust,
                                  std::chrono::system_clock::time_point now) {
  // Opened first, so that the version, channel and expiry used below come from the opened content
  // and not from the root as received.
  SignedContent release = open_signed_document(root, trust.public_keys, "The release at " + url_for_messages(url));
  const std::string name = "Release " + root_release_version(release.content);
  if (release.channel != trust.channel) {
    throw DataError(name + " is for the " + release.channel + " channel, not " + trust.channel);
  }
  // The moment of expiry itself already counts as expired.
  if (release.expires <= now) {
    throw DataError(name + " expired on " + expiry_text(release.expires) + " and its publisher has not renewed it");
  }
  return release;
}

ManifestPin platform_manifest_pin(const nlohmann::json& signed_root, const std::string& platform) {
  // For a signed root a missing pin is an error, where named_manifest_pin alone just returns
  // nothing.
  std::optional<ManifestPin> pin = named_manifest_pin(signed_root, platform);
  if (!pin) {
    throw DataError("The signed release names no size and SHA-256 for the " + platform + " manifest");
  }
  return std::move(*pin);
}

std::optional<ManifestPin> named_manifest_pin(const nlohmann::json& root, const std::string& platform) {
  const nlohmann::json* platforms = find_member(root, "platforms");
  const nlohmann::json* entry =
      platforms != nullptr && platforms->is_object() ? find_member(*platforms, platform) : nullptr;
  const nlohmann::json* size = entry != nullptr && entry->is_object() ? find_member(*entry, "size") : nullptr;
  const nlohmann::json* sha256 = entry != nullptr && entry->is_object() ? find_member(*entry, "sha256") : nullptr;
  // A size of 0 is accepted, a negative or fractional one is not. The digest only has to be a
  // string here; its text is put to use in check_pinned_manifest.
  if (size == nullptr || !size->is_number_integer() || size->get<std::int64_t>() < 0 || sha256 == nullptr ||
      !sha256->is_string()) {
    return std::nullopt;
  }
  return ManifestPin{size->get<std::int64_t>(), sha256->get<std::string>()};
}

void check_pinned_manifest(std::int64_t size, const std::string& sha256, const ManifestPin& pin,
                           const std::string& platform, const std::string& url) {
  if (size != pin.size || sha256 != pin.sha256) {
    throw DataError("The " + platform + " manifest at " + url_for_messages(url) + " does not match its signed digest");
  }
}

std::filesystem::path accepted_releases_path(const std::filesystem::path& install_dir) {
  return install_dir / VERIFIED_FILES_FOLDER / "accepted-releases.json";
}

}  // namespace carrowind
