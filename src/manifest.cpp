#include "manifest.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "errors.hpp"
#include "json_value.hpp"

namespace carrowind {
namespace {

nlohmann::json member_or_null(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find_member(object, name);
  return value == nullptr ? nlohmann::json() : *value;
}

}  // namespace

ManifestFile ManifestFile::from_dict(const nlohmann::json& entry, std::size_t index) {
  const std::string where = "Manifest file entry " + std::to_string(index + 1);
  if (!entry.is_object()) {
    throw ValueError(where + " is not an object");
  }
  constexpr std::array<std::string_view, 4> known = {"path", "size", "sha256", "url"};
  for (const auto& [name, value] : entry.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw ValueError(where + " has an unexpected member " + nlohmann::json(name).dump());
    }
  }
  for (const std::string_view required : {"path", "size", "sha256"}) {
    if (find_member(entry, required) == nullptr) {
      throw ValueError(where + " lacks " + std::string(required));
    }
  }
  return {entry.at("path"), entry.at("size"), entry.at("sha256"), member_or_null(entry, "url")};
}

Manifest Manifest::from_dict(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw ValueError("Platform manifest is not a JSON object");
  }
  Manifest manifest;
  if (const nlohmann::json* files = find_member(document, "files")) {
    if (!files->is_array()) {
      throw ValueError("Manifest files must be a list");
    }
    manifest.files.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
      manifest.files.push_back(ManifestFile::from_dict((*files)[i], i));
    }
  }
  if (const nlohmann::json* version = find_member(document, "version")) {
    manifest.version = value_text(*version);
  }
  manifest.base_url = member_or_null(document, "baseUrl");
  manifest.release_version = member_or_null(document, "releaseVersion");
  manifest.git_hash = member_or_null(document, "gitHash");
  manifest.channel = member_or_null(document, "channel");
  manifest.platform = member_or_null(document, "platform");
  if (const nlohmann::json* available = find_member(document, "available")) {
    manifest.available = !is_empty_value(*available);
  }
  manifest.executable = member_or_null(document, "executable");
  return manifest;
}

}  // namespace carrowind
