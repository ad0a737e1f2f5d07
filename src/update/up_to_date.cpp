/*
 * Writes a small JSON record and reads it back, giving nothing when the text is oversized, does
 * not parse or lacks a member. Both functions spell out the same five member names, so a change to
 * one must be made in the other.
 */
#include "update/up_to_date.hpp"

#include "base/errors.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "os/files.hpp"

namespace carrowind {
namespace {

constexpr const char* FILE_NAME = "up-to-date.json";
// Far more than its few members; a larger one was not written by the launcher.
constexpr std::size_t MAX_BYTES = 16 << 10;

}  // namespace

std::optional<UpToDate> load_up_to_date(const std::filesystem::path& folder) {
  const std::optional<std::string> text = read_file(folder / FILE_NAME, Links::refuse);
  // Checked before parsing, so an oversized text never reaches the parser; exactly 16384 bytes
  // still passes.
  if (!text || text->size() > MAX_BYTES) {
    return std::nullopt;
  }
  const std::optional<nlohmann::ordered_json> record = parse_json_document(*text);
  try {
    if (!record || !record->is_object()) {
      return std::nullopt;
    }
    // A missing member or one of the wrong type throws, which the handler below turns into no
    // record.
    UpToDate state{record->at("manifestSha256").get<std::string>(), record->at("recordSha256").get<std::string>(),
                   record->at("releaseVersion").get<std::string>(), record->at("files").get<int>(),
                   record->at("bytes").get<std::int64_t>()};
    return state;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void save_up_to_date(const std::filesystem::path& folder, const UpToDate& state) {
  const nlohmann::ordered_json record = {{"manifestSha256", state.manifest_sha256},
                                         {"recordSha256", state.record_sha256},
                                         {"releaseVersion", state.release_version},
                                         {"files", state.files},
                                         {"bytes", state.bytes}};
  try {
    // The parent comes first, as the folder is made inside it.
    make_own_folder(folder.parent_path());
    make_own_folder(folder);
    replace_file(folder / FILE_NAME, format_json_document(record, LineBreak::lf));
  } catch (const SystemError&) {
  }
}

}  // namespace carrowind
