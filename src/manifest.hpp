// The game's platform manifest: the list of files of one build.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace carrowind {

// One file of the build. The members are kept as the document gives them; planning and
// downloading decide what each value means (a size may be written as a text, for instance).
struct ManifestFile {
  nlohmann::json path;
  nlohmann::json size;
  nlohmann::json sha256;
  nlohmann::json url;  // null when the entry has none

  static ManifestFile from_dict(const nlohmann::json& entry, std::size_t index);
};

// Optional members are null when the document does not have them.
struct Manifest {
  std::string version = "0";
  nlohmann::json base_url;
  std::vector<ManifestFile> files;
  nlohmann::json release_version;
  nlohmann::json git_hash;
  nlohmann::json channel;
  nlohmann::json platform;
  bool available = true;
  nlohmann::json executable;

  // Fails when the document is not an object, `files` is not a list, or a file entry is not an
  // object with exactly the members path, size, sha256 and optionally url.
  static Manifest from_dict(const nlohmann::json& document);
};

}  // namespace carrowind
