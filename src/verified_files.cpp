/*
 * Keeps a JSON record of the SHA-256 digests of installed files, each entry keyed by path relative
 * to the install folder and tied to the file's stamp. load reads the record from disk and hands
 * back an empty one when any part of it does not fit the folder, the boot session or the expected
 * layout. digest_of answers from the loaded entries, but only for files older than the record
 * itself. remember changes entries in memory, and save writes them all out as a whole.
 */
#include "verified_files.hpp"

#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "file_io.hpp"
#include "json_document.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

// load compares this whole string, so a change to the layout that save writes needs a new value
// here; older records then load as empty.
constexpr const char* FORMAT = "carrowind-verified-files 1";

// Far more than the record of any game's files; a larger file is not one the updater wrote.
constexpr std::uintmax_t MAX_RECORD_BYTES = std::uintmax_t{256} << 20;

// Checks the JSON type first because get would convert silently: 1.5 would become 1. A -1 where an
// unsigned number is due gives nullopt, since the parser stores it as signed.
template <typename Number>
std::optional<Number> number_at(const nlohmann::json& list, std::size_t index) {
  // The const operator[] does not check the index; load makes sure of seven items before it calls
  // this.
  const nlohmann::json& value = list[index];
  if constexpr (std::is_signed_v<Number>) {
    if (value.is_number_integer()) {
      return value.get<Number>();
    }
  } else if (value.is_number_unsigned()) {
    return value.get<Number>();
  }
  return std::nullopt;
}

}  // namespace

VerifiedFiles::VerifiedFiles(std::filesystem::path install_dir) : install_dir_(std::move(install_dir)) {}

std::filesystem::path VerifiedFiles::record_path() const {
  return install_dir_ / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME;
}

// Works on the text of the paths without touching the disk, with forward slashes on every system:
// "/games/x/Paks/a.pak" under "/games/x" becomes "Paks/a.pak".
std::string VerifiedFiles::key_of(const std::filesystem::path& location) const {
  const std::u8string relative = location.lexically_relative(install_dir_).generic_u8string();
  return {relative.begin(), relative.end()};
}

VerifiedFiles VerifiedFiles::load(const std::filesystem::path& install_dir) {
  VerifiedFiles record(install_dir);
  // Taken before the text is read: should the record be replaced in between, the older time is
  // kept and digest_of turns stricter, not laxer.
  const std::optional<FileStamp> own_stamp = file_stamp(record.record_path());
  if (!own_stamp || static_cast<std::uintmax_t>(own_stamp->size) > MAX_RECORD_BYTES) {
    return record;
  }
  const std::optional<std::string> text = read_file(record.record_path());
  if (!text) {
    return record;
  }
  nlohmann::json document;
  try {
    document = parse_json<nlohmann::json>(*text);
  } catch (const JsonReadError&) {
    return record;
  }
  // A record of an earlier run of the system may speak of files whose bytes a power cut kept from
  // the disk (game files are not flushed as they arrive); within one run, what the files read as
  // is what was verified.
  const std::u8string folder = install_dir.u8string();
  const std::string boot = boot_session();
  // is_object comes first because value throws on other types; a missing member becomes null,
  // which equals no string. An empty boot session is refused, or two unknown sessions would match
  // each other.
  if (!document.is_object() || document.value("format", nlohmann::json()) != FORMAT ||
      document.value("folder", nlohmann::json()) != std::string(folder.begin(), folder.end()) || boot.empty() ||
      document.value("boot", nlohmann::json()) != boot) {
    return record;
  }
  const nlohmann::json* files = document.contains("files") ? &document["files"] : nullptr;
  if (files == nullptr || !files->is_array()) {
    return record;
  }
  // An entry is all there or the record is not trusted at all: a record with one wrong entry was
  // not written by this launcher.
  for (const nlohmann::json& item : *files) {
    if (!item.is_array() || item.size() != 7 || !item[0].is_string() || !item[6].is_string()) {
      // Items before the wrong one are already in the map by now.
      record.entries_.clear();
      return record;
    }
    const auto size = number_at<std::int64_t>(item, 1);
    const auto modified = number_at<std::int64_t>(item, 2);
    const auto changed = number_at<std::int64_t>(item, 3);
    const auto volume = number_at<std::uint64_t>(item, 4);
    const auto file = number_at<std::uint64_t>(item, 5);
    if (!size || !modified || !changed || !volume || !file) {
      record.entries_.clear();
      return record;
    }
    record.entries_.insert_or_assign(item[0].get<std::string>(),
                                     Entry{{*size, *modified, *changed, *volume, *file}, item[6].get<std::string>()});
  }
  // Set last, so that each early return above leaves it unset and digest_of then answers nothing.
  record.written_ = own_stamp->modified;
  return record;
}

std::optional<std::string> VerifiedFiles::digest_of(const std::filesystem::path& location,
                                                    const FileStamp& stamp) const {
  // A file altered in the same clock tick as the record was written could keep its stamp, so
  // equality is refused too: with a record of time 1000, a file stamped 999 is looked up and one
  // stamped 1000 is not.
  if (!written_ || stamp.modified >= *written_ || stamp.changed >= *written_) {
    return std::nullopt;
  }
  const auto found = entries_.find(key_of(location));
  if (found == entries_.end() || found->second.stamp != stamp) {
    return std::nullopt;
  }
  return found->second.sha256;
}

// Leaves written_ alone, so a digest remembered for a file newer than the loaded record is not
// returned until the record is saved and loaded again.
void VerifiedFiles::remember(const std::filesystem::path& location, const FileStamp& stamp, std::string sha256) {
  entries_.insert_or_assign(key_of(location), Entry{stamp, std::move(sha256)});
}

// With equal sizes and unique keys, finding each entry of one map in the other proves both sets
// equal. written_ is not compared.
bool VerifiedFiles::same_files_as(const VerifiedFiles& other) const {
  if (install_dir_ != other.install_dir_ || entries_.size() != other.entries_.size()) {
    return false;
  }
  for (const auto& [key, entry] : entries_) {
    const auto found = other.entries_.find(key);
    if (found == other.entries_.end() || found->second.stamp != entry.stamp || found->second.sha256 != entry.sha256) {
      return false;
    }
  }
  return true;
}

void VerifiedFiles::save() const {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [key, entry] : entries_) {
    const FileStamp& stamp = entry.stamp;
    // load reads these seven values by position, so their order must match there.
    files.push_back({key, stamp.size, stamp.modified, stamp.changed, stamp.volume, stamp.file, entry.sha256});
  }
  const std::u8string folder = install_dir_.u8string();
  const nlohmann::json document = {{"format", FORMAT},
                                    {"folder", std::string(folder.begin(), folder.end())},
                                    {"boot", boot_session()},
                                    {"files", std::move(files)}};
  create_folders(record_path().parent_path());
  // Without the replace handler, dump throws on a name that is not valid UTF-8. A replaced key no
  // longer matches its file on loading, so that file simply has no digest.
  replace_file(record_path(), document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace carrowind
