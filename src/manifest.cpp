/*
 * Turns a parsed JSON manifest into Manifest and ManifestFile values. Faults of structure, such as
 * an entry that is no object, throw ValueError at once and end the whole reading. An unusable
 * path, size or URL is instead stored as a failing Checked value, so the other entries are still
 * read and the error waits for whoever uses that value. Unusable block index entries are left out
 * silently.
 */
#include "manifest.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "json_value.hpp"

namespace carrowind {
namespace {

// Members that are texts to the launcher; other values are read as their JSON text.
std::optional<std::string> optional_text(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr || is_empty_value(*value)) {
    return std::nullopt;
  }
  return value_text(*value);
}

// Judges only the JSON type: a number or null fails, while any text is passed on as it stands.
Checked<std::string> relative_path(const nlohmann::json& value) {
  if (!value.is_string()) {
    return Checked<std::string>::failing("Unsafe manifest path: " + value_text(value));
  }
  return value.get<std::string>();
}

// The path serves only to name the file in the messages. Zero passes, so an empty file can be
// listed; -5 fails as negative.
Checked<std::int64_t> byte_count(const nlohmann::json& size, const nlohmann::json& path) {
  const std::optional<std::int64_t> count = whole_number(size);
  if (!count) {
    return Checked<std::int64_t>::failing("Manifest size of " + value_text(path) +
                                          " is not a whole number: " + value_text(size));
  }
  if (*count < 0) {
    return Checked<std::int64_t>::failing("Manifest size of " + value_text(path) + " is negative: " +
                                          value_text(size));
  }
  return *count;
}

// An empty value means none; a value that is not a text fails with `what` when it is used.
Checked<std::optional<std::string>> optional_url(const nlohmann::json* value, const std::string& what) {
  // Having no URL is a success that holds nothing, which callers must tell apart from a failing
  // result.
  if (value == nullptr || is_empty_value(*value)) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return Checked<std::optional<std::string>>::failing(what + " is not a text: " + value->dump());
  }
  return std::optional<std::string>(value->get<std::string>());
}

// The usable entries of "blockIndexes": {"<path>": {"url": ..., "size": ..., "sha256": ...}}.
std::map<std::string, BlockIndexRef> read_block_indexes(const nlohmann::json* member) {
  std::map<std::string, BlockIndexRef> indexes;
  if (member == nullptr || !member->is_object()) {
    return indexes;
  }
  for (const auto& [path, entry] : member->items()) {
    const nlohmann::json* url = entry.is_object() ? find_member(entry, "url") : nullptr;
    const nlohmann::json* size = entry.is_object() ? find_member(entry, "size") : nullptr;
    const nlohmann::json* sha256 = entry.is_object() ? find_member(entry, "sha256") : nullptr;
    // The tests run left to right, so each pointer is known to be set before it is read. A size of
    // 4096 is taken; "4096", 4096.0 and 0 each drop the entry without an error. The digest needs
    // only to be a text here.
    if (url == nullptr || !url->is_string() || url->get_ref<const std::string&>().empty() || size == nullptr ||
        !size->is_number_integer() || size->get<std::int64_t>() <= 0 || sha256 == nullptr || !sha256->is_string()) {
      continue;
    }
    indexes.emplace(path, BlockIndexRef{url->get<std::string>(), size->get<std::int64_t>(), sha256->get<std::string>()});
  }
  return indexes;
}

}  // namespace

ManifestFile ManifestFile::from_dict(const nlohmann::json& entry, std::size_t index) {
  // The index counts from zero and the message from one: index 0 is reported as entry 1.
  const std::string where = "Manifest file entry " + std::to_string(index + 1);
  if (!entry.is_object()) {
    throw ValueError(where + " is not an object");
  }
  constexpr std::array<std::string_view, 4> known = {"path", "size", "sha256", "url"};
  // Runs before the check for missing members, so a misspelt name is itself reported: with "sise"
  // in place of "size" the error names "sise" rather than saying that size is lacking.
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
  const nlohmann::json& path = entry.at("path");
  const nlohmann::json& sha256 = entry.at("sha256");
  // A digest that is not a text becomes an absent one without any error here.
  return {relative_path(path), byte_count(entry.at("size"), path),
          sha256.is_string() ? std::optional(sha256.get<std::string>()) : std::nullopt,
          optional_url(find_member(entry, "url"), "File URL")};
}

Manifest Manifest::from_dict(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw ValueError("Platform manifest is not a JSON object");
  }
  Manifest manifest;
  // Without this member the file list stays empty, which is not an error.
  if (const nlohmann::json* files = find_member(document, "files")) {
    if (!files->is_array()) {
      throw ValueError("Manifest files must be a list");
    }
    manifest.files.reserve(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
      manifest.files.push_back(ManifestFile::from_dict((*files)[i], i));
    }
  }
  // When absent, the default version stays. Unlike the optional texts below, an empty value is not
  // filtered out but converted too.
  if (const nlohmann::json* version = find_member(document, "version")) {
    manifest.version = value_text(*version);
  }
  manifest.base_url = optional_url(find_member(document, "baseUrl"), "Manifest baseUrl");
  manifest.release_version = optional_text(document, "releaseVersion");
  manifest.git_hash = optional_text(document, "gitHash");
  manifest.channel = optional_text(document, "channel");
  manifest.platform = optional_text(document, "platform");
  // Absence leaves the default of true; only a member that is present with an empty value turns it
  // off.
  if (const nlohmann::json* available = find_member(document, "available")) {
    manifest.available = !is_empty_value(*available);
  }
  if (const nlohmann::json* executable = find_member(document, "executable");
      executable != nullptr && !is_empty_value(*executable)) {
    // Held to the same rule as the file paths, so a value that is not a text is kept as a failure
    // and does not stop the reading.
    manifest.executable = relative_path(*executable);
  }
  manifest.block_indexes = read_block_indexes(find_member(document, "blockIndexes"));
  return manifest;
}

}  // namespace carrowind
