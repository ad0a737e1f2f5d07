/*
 * Turns a parsed JSON manifest into a Manifest in two steps: the file entries and block indexes
 * are gathered first, then the document's other members are read and the gathered entries moved
 * in. Faults in the document's structure throw DataError, while a bad path, size or URL is stored
 * as a failing Checked value beside the good ones. Block index data that does not fit is dropped
 * without an error. A failure met while gathering is kept as text, so that it is thrown only after
 * the document's own shape has been checked.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/json_value.hpp"
#include "files/sha256.hpp"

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

// The failure is stored, not thrown, so one entry with a bad path does not stop the others from
// being read. Only the JSON type is checked here; the rules for the path's components are not
// applied.
Checked<std::string> relative_path(const nlohmann::json& value) {
  if (!value.is_string()) {
    return Checked<std::string>::failing("Unsafe manifest path: " + value_text(value));
  }
  return value.get<std::string>();
}

// Zero passes, as for an empty file. The path serves only to name the entry in the message and
// goes through value_text, since it may itself be something other than a text.
Checked<std::int64_t> byte_count(const nlohmann::json& size, const nlohmann::json& path) {
  const std::optional<std::int64_t> count = whole_number(size);
  if (!count) {
    return Checked<std::int64_t>::failing("Manifest size of " + value_text(path) +
                                          " is not a whole number: " + value_text(size));
  }
  if (*count < 0) {
    return Checked<std::int64_t>::failing("Manifest size of " + value_text(path) + " is negative: " + value_text(size));
  }
  return *count;
}

// An empty value means none; a value that is not a text fails with `what` when it is used.
Checked<std::optional<std::string>> optional_url(const nlohmann::json* value, const std::string& what) {
  if (value == nullptr || is_empty_value(*value)) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return Checked<std::optional<std::string>>::failing(what + " is not a text: " + value->dump());
  }
  return std::optional<std::string>(value->get<std::string>());
}

// The entries of a document read whole.
ManifestEntries entries_of(const nlohmann::json& document) {
  ManifestEntries entries;
  // Gives no entries instead of throwing: Manifest::from_dict gets the same document and reports
  // its shape.
  if (!document.is_object()) {
    return entries;
  }
  if (const nlohmann::json* files = find_member(document, "files"); files != nullptr && files->is_array()) {
    entries.files.reserve(files->size());
    try {
      for (std::size_t i = 0; i < files->size(); ++i) {
        entries.files.push_back(ManifestFile::from_dict((*files)[i], i));
      }
    } catch (const DataError& error) {
      // The first bad entry ends the loop. Entries read before it stay in the list, but from_dict
      // throws this text before it would take them.
      entries.files_failure = error.what();
    }
  }
  if (const nlohmann::json* indexes = find_member(document, "blockIndexes");
      indexes != nullptr && indexes->is_object()) {
    for (const auto& [path, entry] : indexes->items()) {
      // An index reference that does not parse is left out, and the other paths keep theirs.
      if (const std::optional<BlockIndexRef> ref = BlockIndexRef::from_dict(entry)) {
        entries.block_indexes.insert_or_assign(path, *ref);
      }
    }
  }
  return entries;
}

}  // namespace

ManifestFile ManifestFile::from_dict(const nlohmann::json& entry, std::size_t index) {
  // Messages count entries from one, so index 0 is reported as entry 1.
  const std::string where = "Manifest file entry " + std::to_string(index + 1);
  if (!entry.is_object()) {
    throw DataError(where + " is not an object");
  }
  constexpr std::array<std::string_view, 4> known = {"path", "size", "sha256", "url"};
  // Unknown members are refused before missing ones are looked for, so an entry with a misspelt
  // "sha256" is reported for the unexpected name, not for the lack.
  for (const auto& [name, value] : entry.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw DataError(where + " has an unexpected member " + nlohmann::json(name).dump());
    }
  }
  for (const std::string_view required : {"path", "size", "sha256"}) {
    if (find_member(entry, required) == nullptr) {
      throw DataError(where + " lacks " + std::string(required));
    }
  }
  const nlohmann::json& path = entry.at("path");
  const nlohmann::json& sha256 = entry.at("sha256");
  // A digest that is not a text becomes the WrittenDigest without text, which matches nothing, so
  // the entry itself still loads.
  return {relative_path(path), byte_count(entry.at("size"), path),
          sha256.is_string() ? WrittenDigest(sha256.get_ref<const std::string&>()) : WrittenDigest(),
          optional_url(find_member(entry, "url"), "File URL")};
}

// Three states share two fields. With other_ unset, bytes_ holds the digest; with other_ holding
// an empty optional, no text was given; with other_ holding a string, the text given was not a
// digest. This constructor makes the second, and bytes_ may be read only in the first.
WrittenDigest::WrittenDigest() : other_(std::optional<std::string>()) {}

// A proper digest is kept as its 32 bytes alone, and text() writes the hex anew from them.
// Anything else is kept as written, so that it can still be shown.
WrittenDigest::WrittenDigest(std::string_view text) {
  if (const std::optional<std::array<unsigned char, 32>> digest = digest_of_hex(text)) {
    bytes_ = *digest;
  } else {
    other_ = Rare<std::optional<std::string>>(std::string(text));
  }
}

bool WrittenDigest::has_text() const { return other_.get() == nullptr || other_.get()->has_value(); }

std::string WrittenDigest::text() const {
  if (const std::optional<std::string>* other = other_.get()) {
    return other->value_or("");
  }
  return hex_of(bytes_);
}

bool WrittenDigest::matches(std::string_view hex) const {
  // Text that is no digest parses to an empty optional, which compares unequal to any bytes, so
  // malformed input on either side gives false.
  return other_.get() == nullptr && digest_of_hex(hex) == bytes_;
}

bool WrittenDigest::matches(const std::array<unsigned char, 32>& digest) const {
  return other_.get() == nullptr && digest == bytes_;
}

std::optional<BlockIndexRef> BlockIndexRef::from_dict(const nlohmann::json& entry) {
  const nlohmann::json* url = entry.is_object() ? find_member(entry, "url") : nullptr;
  const nlohmann::json* size = entry.is_object() ? find_member(entry, "size") : nullptr;
  const nlohmann::json* sha256 = entry.is_object() ? find_member(entry, "sha256") : nullptr;
  // The order matters: get_ref throws on a value of another type, so is_string has to come first.
  // A size written as 64.0 is not an integer to the JSON library and is refused, as are zero and
  // negative sizes.
  if (url == nullptr || !url->is_string() || url->get_ref<const std::string&>().empty() || size == nullptr ||
      !size->is_number_integer() || size->get<std::int64_t>() <= 0 || sha256 == nullptr || !sha256->is_string()) {
    return std::nullopt;
  }
  return BlockIndexRef{url->get<std::string>(), size->get<std::int64_t>(), sha256->get<std::string>()};
}

std::optional<BlockIndexFolder> BlockIndexFolder::from_dict(const nlohmann::json& member) {
  const nlohmann::json* url = member.is_object() ? find_member(member, "url") : nullptr;
  const nlohmann::json* from = member.is_object() ? find_member(member, "from") : nullptr;
  if (url == nullptr || !url->is_string() || url->get_ref<const std::string&>().empty() || from == nullptr ||
      !from->is_number_integer() || from->get<std::int64_t>() <= 0) {
    return std::nullopt;
  }
  return BlockIndexFolder{url->get<std::string>(), from->get<std::int64_t>()};
}

Manifest Manifest::from_dict(const nlohmann::json& document) { return from_dict(document, entries_of(document)); }

// The entries must come from the same document, since the checks here look at the document while
// the contents are taken from `entries`.
Manifest Manifest::from_dict(const nlohmann::json& document, ManifestEntries entries) {
  if (!document.is_object()) {
    throw DataError("Platform manifest is not a JSON object");
  }
  Manifest manifest;
  // Without a "files" member the manifest keeps an empty list and any gathered files are ignored.
  if (const nlohmann::json* files = find_member(document, "files")) {
    if (!files->is_array()) {
      throw DataError("Manifest files must be a list");
    }
    if (entries.files_failure) {
      throw DataError(*entries.files_failure);
    }
    manifest.files = std::move(entries.files);
  }
  if (const nlohmann::json* version = find_member(document, "version")) {
    manifest.version = value_text(*version);
  }
  manifest.base_url = optional_url(find_member(document, "baseUrl"), "Manifest baseUrl");
  manifest.release_version = optional_text(document, "releaseVersion");
  manifest.git_hash = optional_text(document, "gitHash");
  manifest.channel = optional_text(document, "channel");
  manifest.platform = optional_text(document, "platform");
  // An absent member leaves the default of `available` in place; one that is present but empty
  // sets it to false.
  if (const nlohmann::json* available = find_member(document, "available")) {
    manifest.available = !is_empty_value(*available);
  }
  if (const nlohmann::json* executable = find_member(document, "executable");
      executable != nullptr && !is_empty_value(*executable)) {
    manifest.executable = relative_path(*executable);
  }
  manifest.block_indexes = std::move(entries.block_indexes);
  // A malformed folder leaves the manifest without one instead of failing it.
  if (const nlohmann::json* folder = find_member(document, "blockIndexFolder")) {
    manifest.block_index_folder = BlockIndexFolder::from_dict(*folder);
  }
  return manifest;
}

}  // namespace carrowind
