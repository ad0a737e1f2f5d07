/*
 * Turns a parsed JSON document into a LauncherUpdateManifest, throwing DataError at the first rule
 * broken, so a caller gets a fully checked record or none. from_dict reads the top-level texts,
 * then passes each entry of the artifact list to _artifact_from_dict; both draw on the same
 * helpers for texts. The checks cover form only: whether a version parses, a URL is reachable or a
 * signature verifies is not decided here. Members the code does not look up are ignored.
 */
#include "self_update/launcher_update_manifest.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/text.hpp"

namespace carrowind {
namespace {

// One rule for every required text, artifacts' included, so a missing artifact text reports
// with the manifest's words.
std::string _required_string(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find_member(object, key);
  if (value == nullptr || !value->is_string() || trim(value->get_ref<const std::string&>()).empty()) {
    throw DataError(std::string("Launcher update manifest is missing ") + key);
  }
  return std::string(trim(value->get_ref<const std::string&>()));
}

// A missing member and an explicit null both give nothing, but a blank text or another type throws
// instead of passing for absent.
std::optional<std::string> _optional_string(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = find_member(object, key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string() || trim(value->get_ref<const std::string&>()).empty()) {
    throw DataError(std::string("Launcher update manifest has invalid ") + key);
  }
  return std::string(trim(value->get_ref<const std::string&>()));
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

LauncherArtifact _artifact_from_dict(const nlohmann::json& entry) {
  if (!entry.is_object()) {
    throw DataError("Launcher manifest artifact is not a JSON object");
  }
  LauncherArtifact artifact;
  const nlohmann::json* size = find_member(entry, "size");
  // The JSON library keeps signed and unsigned integers apart, so each is tested in its own type.
  // 9223372036854775808 is one above INT64_MAX and is refused here; the conversion to int64_t
  // below would otherwise turn it negative. A fraction such as 10.0 is not an integer and fails
  // too.
  if (size == nullptr || !size->is_number_integer() ||
      (size->is_number_unsigned() ? size->get<std::uint64_t>() > INT64_MAX : size->get<std::int64_t>() < 0)) {
    throw DataError("Launcher manifest artifact has invalid size");
  }
  artifact.size = size->get<std::int64_t>();

  const nlohmann::json* sha256 = find_member(entry, "sha256");
  if (sha256 == nullptr || !sha256->is_string() || trim(sha256->get_ref<const std::string&>()).empty()) {
    throw DataError("Launcher update manifest is missing sha256");
  }
  // Lower-casing comes before the check, so upper-case digits in the manifest are accepted and the
  // record still holds one form.
  artifact.sha256 = ascii_lower(trim(sha256->get_ref<const std::string&>()));
  if (artifact.sha256.size() != 64 || !is_lower_hex(artifact.sha256)) {
    throw DataError("Launcher manifest artifact has invalid sha256");
  }

  // Without this member the record keeps its default, "portable"; a present one must be exactly
  // one of the two words, with no trimming or change of case.
  if (const nlohmann::json* kind = find_member(entry, "kind")) {
    if (!kind->is_string() || (*kind != "portable" && *kind != "installer")) {
      throw DataError("Launcher manifest artifact has invalid kind");
    }
    artifact.kind = kind->get<std::string>();
  }
  if (const nlohmann::json* primary = find_member(entry, "primary")) {
    if (!primary->is_boolean()) {
      throw DataError("Launcher manifest artifact has invalid primary");
    }
    artifact.primary = primary->get<bool>();
  }
  artifact.os = _required_string(entry, "os");
  artifact.arch = _required_string(entry, "arch");
  artifact.url = _required_string(entry, "url");
  artifact.file = _required_string(entry, "file");
  // An extra member other readers ignore; only a text can be a signature.
  if (const nlohmann::json* signature = find_member(entry, "signature");
      signature != nullptr && signature->is_string()) {
    // Kept exactly as served, neither trimmed nor decoded: a malformed one does not reject the
    // manifest.
    artifact.signature = signature->get<std::string>();
  }
  return artifact;
}

}  // namespace

LauncherUpdateManifest LauncherUpdateManifest::from_dict(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw DataError("Launcher update manifest is not a JSON object");
  }
  LauncherUpdateManifest manifest;
  manifest.version = _required_string(document, "version");
  manifest.tag = _required_string(document, "tag");
  manifest.generated_at = _required_string(document, "generatedAt");
  const nlohmann::json* artifacts = find_member(document, "artifacts");
  if (artifacts == nullptr || !artifacts->is_array() || artifacts->empty()) {
    throw DataError("Launcher update manifest does not contain artifacts");
  }
  // One bad entry throws out of the loop and rejects the whole manifest, even when the other
  // artifacts are fine.
  for (const nlohmann::json& entry : *artifacts) {
    manifest.artifacts.push_back(_artifact_from_dict(entry));
  }
  manifest.minimum_supported_version = _optional_string(document, "minimumSupportedVersion");
  manifest.release_notes_url = _optional_string(document, "releaseNotesUrl");
  return manifest;
}

}  // namespace carrowind
