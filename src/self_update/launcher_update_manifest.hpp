// The launcher's own updates: the launcher update manifest and its records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace carrowind {

// The channel a signed launcher update manifest names: one for every launcher, apart from the
// game's channels, so that no signed game release can stand in for it.
inline constexpr const char* LAUNCHER_MANIFEST_CHANNEL = "launcher";

struct LauncherArtifact {
  std::string os;
  std::string arch;
  std::string url;
  std::string file;
  std::int64_t size = 0;  // 0: not stated
  std::string sha256;     // 64 lower-case hexadecimal digits
  std::string kind = "portable";
  bool primary = false;
  // Base64 Ed25519 signature of the build's bytes, when the publisher signs.
  std::optional<std::string> signature;
};

struct LauncherUpdateManifest {
  std::string version;
  std::string tag;
  std::string generated_at;
  std::vector<LauncherArtifact> artifacts;  // never empty
  std::optional<std::string> minimum_supported_version;
  std::optional<std::string> release_notes_url;

  // Throws DataError with the first rule that fails.
  static LauncherUpdateManifest from_dict(const nlohmann::json& document);
};

struct LauncherUpdate {
  LauncherUpdateManifest manifest;
  LauncherArtifact artifact;
  std::string current_version;
};

struct LauncherUpdateDownload {
  LauncherUpdate update;
  std::filesystem::path path;
};

}  // namespace carrowind
