// Which game releases the launcher takes. Built with the publisher's keys, it takes a channel's
// root manifest only when one of them signed it, for its own channel, not expired, and not older
// than what it took before; the signed root pins each platform manifest by size and SHA-256, and
// that manifest pins every file and block index. Built without keys, it takes what the host serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "signing/signed_document.hpp"

namespace carrowind {

struct ReleaseTrust {
  std::vector<std::string> public_keys;  // base64 Ed25519; none: releases are taken unsigned
  std::string channel;                   // the channel a signed release must name
};

// The trust of a launcher on `channel` whose keys are `public_keys`, comma-separated.
ReleaseTrust release_trust(std::string channel, std::string_view public_keys = build::GAME_SIGNING_PUBLIC_KEYS);

// The signed content of the root manifest at `url`, when it is signed by one of the trusted keys,
// names `trust.channel` and has not expired at `now`. Throws DataError with one line naming what
// failed.
SignedContent open_signed_release(const nlohmann::json& root, const std::string& url, const ReleaseTrust& trust,
                                  std::chrono::system_clock::time_point now);

// What a signed root manifest says the platform's manifest is.
struct ManifestPin {
  std::int64_t size = 0;
  std::string sha256;
};
// Throws DataError when the signed root names no size and SHA-256 for the platform.
ManifestPin platform_manifest_pin(const nlohmann::json& signed_root, const std::string& platform);
// The size and SHA-256 a root names for the platform's manifest, signed or not, when it names them.
std::optional<ManifestPin> named_manifest_pin(const nlohmann::json& root, const std::string& platform);

// Throws DataError when the platform manifest fetched from `url`, of `size` bytes and digest
// `sha256`, is not the one pinned.
void check_pinned_manifest(std::int64_t size, const std::string& sha256, const ManifestPin& pin,
                           const std::string& platform, const std::string& url);

// Where an install folder keeps the newest release it took on each channel: beside the record of
// verified files.
std::filesystem::path accepted_releases_path(const std::filesystem::path& install_dir);

}  // namespace carrowind
