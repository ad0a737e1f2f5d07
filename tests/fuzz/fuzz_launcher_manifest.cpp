// A launcher update manifest as the download host could send it: read it, then pick the build
// for each system the launcher runs on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "self_update/artifact_choice.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "self_update/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read as the launcher reads documents from a host: at most MAX_JSON_DEPTH levels deep.
  nlohmann::json document;
  try {
    document = carrowind::parse_json<nlohmann::json>(text);
  } catch (const carrowind::JsonReadError&) {
    return 0;
  }
  try {
    const carrowind::LauncherUpdateManifest manifest = carrowind::LauncherUpdateManifest::from_dict(document);
    (void)carrowind::is_newer_version(manifest.version, "1.2.3");
    for (const char* os : {"windows", "macos", "linux"}) {
      try {
        (void)carrowind::select_artifact(manifest, os, "x64");
      } catch (const carrowind::DataError&) {
      }
    }
  } catch (const carrowind::DataError&) {
  }
  return 0;
}
