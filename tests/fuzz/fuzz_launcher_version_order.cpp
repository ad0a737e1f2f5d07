// The launcher update check's decision with versions of any length: two launcher manifests that
// differ only in their version, read as a host sends them, ordered against each other. Whatever
// the texts, the check ends in a decision or one line, and the order is a real order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "files/json_document.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "self_update/semver.hpp"

namespace {

// The version as the launcher takes it from a served manifest (trimmed on reading).
std::string served_version(std::string_view version) {
  const nlohmann::json manifest = {{"version", std::string(version)},
                                   {"tag", "t"},
                                   {"generatedAt", "g"},
                                   {"artifacts",
                                    {{{"os", "linux"},
                                      {"arch", "x64"},
                                      {"url", "u"},
                                      {"file", "f"},
                                      {"size", 0},
                                      {"sha256", std::string(64, 'a')}}}}};
  const auto read =
      carrowind::parse_json<nlohmann::json>(manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return carrowind::LauncherUpdateManifest::from_dict(read).version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\n');
  std::string left;
  std::string right;
  try {
    left = served_version(text.substr(0, split));
    right = served_version(split == std::string_view::npos ? "0.1.20" : text.substr(split + 1));
  } catch (const carrowind::DataError&) {
    return 0;  // blank: "missing version"
  }
  bool left_newer = false;
  bool right_newer = false;
  try {
    left_newer = carrowind::is_newer_version(left, right);
    right_newer = carrowind::is_newer_version(right, left);
  } catch (const carrowind::DataError&) {
    return 0;
  }
  if (left_newer && right_newer) {
    std::abort();
  }
  return 0;
}
