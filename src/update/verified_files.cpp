#include "update/verified_files.hpp"

#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "os/files.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

constexpr const char* FORMAT = "carrowind-verified-files 1";

// An entry holds the path, five numbers of at most 20 digits and a digest of 64: a path of 300
// bytes still fits.
constexpr std::uintmax_t RECORD_BYTES_PER_FILE = 512;
constexpr std::uintmax_t RECORD_BYTES_BESIDE_FILES = std::uintmax_t{64} << 10;

template <typename Number>
std::optional<Number> number_at(const nlohmann::json& list, std::size_t index) {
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

std::uintmax_t verified_files_record_limit(std::size_t files_listed) {
  return RECORD_BYTES_BESIDE_FILES + RECORD_BYTES_PER_FILE * files_listed;
}

VerifiedFiles::VerifiedFiles(std::filesystem::path install_dir) : install_dir_(std::move(install_dir)) {}

std::filesystem::path VerifiedFiles::record_path() const {
  return install_dir_ / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME;
}

std::string VerifiedFiles::key_of(const std::filesystem::path& location) const {
  const std::u8string relative = location.lexically_relative(install_dir_).generic_u8string();
  return {relative.begin(), relative.end()};
}

VerifiedFiles VerifiedFiles::load(const std::filesystem::path& install_dir, std::size_t files_listed) {
  VerifiedFiles record(install_dir);
  const std::optional<FileStamp> own_stamp = file_stamp(record.record_path());
  if (!own_stamp || !is_own_folder(record.record_path().parent_path()) ||
      static_cast<std::uintmax_t>(own_stamp->size) > verified_files_record_limit(files_listed)) {
    return record;
  }
  const std::optional<std::string> text = read_file(record.record_path(), Links::refuse);
  if (!text) {
    return record;
  }
  // A record of an earlier run of the system may speak of files whose bytes a power cut kept from
  // the disk (game files are not flushed as they arrive); within one run, what the files read as
  // is what was verified.
  const std::string boot = boot_session();
  if (boot.empty()) {
    return record;
  }
  const std::u8string folder_text = install_dir.u8string();
  const nlohmann::json expected = {
      {"format", FORMAT}, {"folder", std::string(folder_text.begin(), folder_text.end())}, {"boot", boot}};

  // Each entry becomes a record entry as soon as it is read, and its JSON value is dropped. An
  // entry is all there or the record is not trusted at all: a record with one wrong entry, or a
  // member the launcher does not write, was not written by it.
  struct NotTheRecord {};
  using Event = nlohmann::json::parse_event_t;
  std::string member;
  std::size_t members_matched = 0;
  bool files_read = false;
  const auto take = [&](int depth, Event event, nlohmann::json& value) {
    if (depth == 0) {
      if (event != Event::object_start && event != Event::object_end) {
        throw NotTheRecord();
      }
      return true;
    }
    if (depth == 1 && event == Event::key) {
      member = value.get<std::string>();
      if (member != "files" && !expected.contains(member)) {
        throw NotTheRecord();
      }
      return true;
    }
    if (depth == 1 && member != "files") {
      if (event != Event::value || value != expected[member]) {
        throw NotTheRecord();
      }
      ++members_matched;
      return true;
    }
    if (depth == 1) {  // the list of files itself
      if (event == Event::array_end) {
        files_read = true;
      } else if (event != Event::array_start) {
        throw NotTheRecord();
      }
      return true;
    }
    if (depth == 2 && event == Event::array_end) {
      if (!value.is_array() || value.size() != 7 || !value[0].is_string() || !value[6].is_string() ||
          record.entries_.size() >= files_listed) {
        throw NotTheRecord();
      }
      const auto size = number_at<std::int64_t>(value, 1);
      const auto modified = number_at<std::int64_t>(value, 2);
      const auto changed = number_at<std::int64_t>(value, 3);
      const auto volume = number_at<std::uint64_t>(value, 4);
      const auto file = number_at<std::uint64_t>(value, 5);
      if (!size || !modified || !changed || !volume || !file) {
        throw NotTheRecord();
      }
      record.entries_.insert_or_assign(value[0].get<std::string>(), Entry{{*size, *modified, *changed, *volume, *file},
                                                                          value[6].get<std::string>()});
      return false;
    }
    // Inside an entry only numbers and texts belong; the entry itself is a list.
    if ((depth == 2 && event != Event::array_start) || (depth == 3 && event != Event::value) || depth > 3) {
      throw NotTheRecord();
    }
    return true;
  };
  try {
    const nlohmann::json rest = nlohmann::json::parse(*text, take);
  } catch (const NotTheRecord&) {
    record.entries_.clear();
    return record;
  } catch (const nlohmann::json::exception&) {
    record.entries_.clear();
    return record;
  }
  if (!files_read || members_matched != expected.size()) {
    record.entries_.clear();
    return record;
  }
  record.written_ = own_stamp->modified;
  return record;
}

std::optional<std::string> VerifiedFiles::digest_of(const std::filesystem::path& location,
                                                    const FileStamp& stamp) const {
  if (!written_ || stamp.modified >= *written_ || stamp.changed >= *written_) {
    return std::nullopt;
  }
  const auto found = entries_.find(key_of(location));
  if (found == entries_.end() || found->second.stamp != stamp) {
    return std::nullopt;
  }
  return found->second.sha256;
}

void VerifiedFiles::remember(const std::filesystem::path& location, const FileStamp& stamp, std::string sha256) {
  entries_.insert_or_assign(key_of(location), Entry{stamp, std::move(sha256)});
}

bool VerifiedFiles::all_untouched() const {
  for (const auto& [key, entry] : entries_) {
    const std::filesystem::path location = install_dir_ / path_from_utf8(key);
    const std::optional<FileStamp> stamp = file_stamp(location);
    if (!stamp || !digest_of(location, *stamp)) {
      return false;
    }
  }
  return true;
}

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
    files.push_back({key, stamp.size, stamp.modified, stamp.changed, stamp.volume, stamp.file, entry.sha256});
  }
  const std::u8string folder = install_dir_.u8string();
  const nlohmann::json document = {{"format", FORMAT},
                                   {"folder", std::string(folder.begin(), folder.end())},
                                   {"boot", boot_session()},
                                   {"files", std::move(files)}};
  make_own_folder(record_path().parent_path());
  replace_file(record_path(), document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace carrowind
