// A platform manifest as a download host could send it: read it, then plan an update from it
// into an empty install folder, which runs every path through the safety rules.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "json_document.hpp"
#include "http.hpp"
#include "manifest.hpp"
#include "patcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read as the launcher reads documents from a host: at most MAX_JSON_DEPTH levels deep.
  nlohmann::json document;
  try {
    document = carrowind::parse_json<nlohmann::json>(text);
  } catch (const carrowind::JsonReadError&) {
    return 0;
  }
  static carrowind::HttpClient http;
  static const carrowind::Patcher patcher(
      std::filesystem::temp_directory_path() / "carrowind-fuzz-never-created", http);
  // Only the launcher's own error kinds may come out: anything else would reach the player as
  // a library's message, or not at all.
  try {
    (void)patcher.plan_update(carrowind::Manifest::from_dict(document));
  } catch (const carrowind::ValueError&) {
  } catch (const carrowind::OSError&) {
  } catch (const carrowind::RuntimeError&) {
  }
  return 0;
}
