#include "update/verified_files.hpp"

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"
#include "os/files.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

// Records of the first format were tied to the run of the system that wrote them, as the files they
// named were not flushed then; those of this one name only files on the disk.
constexpr const char* FORMAT = "carrowind-verified-files 2";

// An entry holds the path, five numbers of at most 20 digits and a digest of 64: a path of 300
// bytes still fits.
constexpr std::uintmax_t RECORD_BYTES_PER_FILE = 512;
constexpr std::uintmax_t RECORD_BYTES_BESIDE_FILES = std::uintmax_t{64} << 10;

// Reads a record's text entry by entry, without building its JSON values: an automatic check
// reads the whole record of every file each quarter of an hour. An entry is all there or the
// record is not taken at all: a record with one wrong entry, or a member the launcher does not
// write, was not written by it. Reading stops at the first thing that cannot belong, so a record
// that is not one costs no more memory than a few of its entries.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Receives each entry as it is read: path, stamp, digest; false when the entry cannot belong.
  using Take = std::function<bool(std::string&&, const FileStamp&, const std::string&)>;

  RecordReader(std::map<std::string, std::string> expected, std::size_t most_entries, Take take)
      : expected_(std::move(expected)), most_entries_(most_entries), take_(std::move(take)) {}

  // Whether the whole text was one complete record.
  bool complete() const { return files_read_ && matched_.size() == expected_.size(); }

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool start_object(std::size_t) override { return depth_++ == 0; }
  bool end_object() override { return --depth_ == 0; }
  bool key(string_t& name) override {
    member_ = name;
    return member_ == "files" ? !files_read_ && !in_files_ : expected_.contains(member_) && !matched_.contains(member_);
  }
  bool string(string_t& value) override {
    if (depth_ == 1) {
      if (member_ == "files" || expected_.at(member_) != value) {
        return false;
      }
      matched_.insert(member_);
      return true;
    }
    if (depth_ != 3 || (field_ != 0 && field_ != 6)) {
      return false;
    }
    // Copied, not taken: the reader's buffer stays as large as it grew, and the kept path is no
    // larger than its text.
    (field_++ == 0 ? path_ : sha256_).assign(value);
    return true;
  }
  bool number_integer(number_integer_t value) override { return signed_field(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 3 && (field_ == 4 || field_ == 5)) {
      (field_++ == 4 ? stamp_.volume : stamp_.file) = value;
      return true;
    }
    return value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) &&
           signed_field(static_cast<std::int64_t>(value));
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && member_ == "files" && !in_files_ && !files_read_) {
      in_files_ = true;
    } else if (depth_ == 2 && in_files_ && entries_read_ < most_entries_) {
      field_ = 0;
      ++entries_read_;
    } else {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) {
      in_files_ = false;
      files_read_ = true;
      return true;
    }
    if (field_ != 7) {
      return false;
    }
    return take_(std::string(path_), stamp_, sha256_);
  }

 private:
  bool signed_field(std::int64_t value) {
    if (depth_ != 3 || field_ < 1 || field_ > 3) {
      return false;
    }
    (field_ == 1 ? stamp_.size : field_ == 2 ? stamp_.modified : stamp_.changed) = value;
    ++field_;
    return true;
  }

  std::map<std::string, std::string> expected_;
  std::set<std::string> matched_;
  std::size_t most_entries_;
  std::size_t entries_read_ = 0;
  Take take_;
  int depth_ = 0;
  std::string member_;
  bool in_files_ = false;
  bool files_read_ = false;
  // The entry being read: [path, size, modified, changed, volume, file, sha256].
  int field_ = 0;
  std::string path_;
  FileStamp stamp_;
  std::string sha256_;
};

// The bytes of an open file, read a piece at a time as the JSON reader asks for them, each piece
// also given to `digest`.
class PieceReader {
 public:
  PieceReader(const FileReader& file, Sha256& digest) : file_(file), digest_(digest) {}

  // Whether a byte is at hand, reading the next piece when the last one is used up; throws
  // SystemError.
  bool at_byte() {
    if (position_ < piece_.size()) {
      return true;
    }
    if (offset_ >= file_.size()) {
      return false;
    }
    piece_.resize(static_cast<std::size_t>(std::min<std::int64_t>(PIECE, file_.size() - offset_)));
    file_.read_at(offset_, reinterpret_cast<unsigned char*>(piece_.data()), piece_.size());
    digest_.update(piece_);
    offset_ += static_cast<std::int64_t>(piece_.size());
    position_ = 0;
    return true;
  }
  char byte() const { return piece_[position_]; }
  void advance() { ++position_; }

 private:
  static constexpr std::int64_t PIECE = std::int64_t{64} << 10;
  const FileReader& file_;
  Sha256& digest_;
  std::string piece_;
  std::size_t position_ = 0;
  std::int64_t offset_ = 0;
};

// The JSON reader's way in to a PieceReader; the iterator made without one is the end.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PieceIterator() = default;
  explicit PieceIterator(PieceReader& pieces) : pieces_(pieces.at_byte() ? &pieces : nullptr) {}

  char operator*() const { return pieces_->byte(); }
  PieceIterator& operator++() {
    pieces_->advance();
    if (!pieces_->at_byte()) {
      pieces_ = nullptr;
    }
    return *this;
  }
  friend bool operator==(const PieceIterator& a, const PieceIterator& b) { return a.pieces_ == b.pieces_; }

 private:
  PieceReader* pieces_ = nullptr;
};

// A relative path's text in the record's form: where paths are bytes, with / between names, the
// text itself; elsewhere (Windows) converted.
[[maybe_unused]] std::string generic_utf8(const std::string& native) { return native; }
[[maybe_unused]] std::string generic_utf8(const std::wstring& native) {
  const std::u8string generic = std::filesystem::path(native).generic_u8string();
  return {generic.begin(), generic.end()};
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
  // Every location the updater asks about lies in the folder as it resolved it: the rest of the
  // text is the key, found without taking both paths apart.
  const std::filesystem::path::string_type& whole = location.native();
  const std::filesystem::path::string_type& folder = install_dir_.native();
  const bool below = whole.size() > folder.size() + 1 && whole.compare(0, folder.size(), folder) == 0 &&
                     whole[folder.size()] == std::filesystem::path::preferred_separator;
  if (below) {
    return generic_utf8(whole.substr(folder.size() + 1));
  }
  const std::u8string relative = location.lexically_relative(install_dir_).generic_u8string();
  return {relative.begin(), relative.end()};
}

VerifiedFiles VerifiedFiles::load(const std::filesystem::path& install_dir, std::size_t files_listed,
                                  const std::optional<std::string>& sha256) {
  VerifiedFiles record(install_dir);
  // The record of the release before names the files that one listed: as many again as this one
  // lists are taken, so that a release of fewer files does not cost every file read again.
  const std::size_t most_entries = 2 * files_listed;
  const std::optional<FileStamp> own_stamp = file_stamp(record.record_path());
  if (!own_stamp || !is_own_folder(record.record_path().parent_path()) ||
      static_cast<std::uintmax_t>(own_stamp->size) > verified_files_record_limit(most_entries)) {
    return record;
  }
  // Everything the record names reached the disk before the record did, so it holds across runs of
  // the system. Each entry names the volume and file it speaks of: a record copied with the folder
  // to another disk or machine vouches for none of the copies.
  const std::u8string folder_text = install_dir.u8string();
  RecordReader reader({{"format", FORMAT}, {"folder", std::string(folder_text.begin(), folder_text.end())}},
                      most_entries, [&record](std::string&& key, const FileStamp& stamp, const std::string& digest) {
                        const std::optional<std::array<unsigned char, 32>> bytes = digest_of_hex(digest);
                        if (!bytes) {
                          return false;
                        }
                        record.entries_.insert_or_assign(std::move(key), Entry{stamp, *bytes});
                        return true;
                      });
  // Read in pieces, never whole: the record of 100,000 files takes 16 MB.
  bool read = false;
  Sha256 digest;
  try {
    const FileReader file(record.record_path());
    PieceReader pieces(file, digest);
    read = nlohmann::json::sax_parse(PieceIterator(pieces), PieceIterator(), &reader) && reader.complete() &&
           (!sha256 || digest.hex_digest() == *sha256);
  } catch (const SystemError&) {
  }
  if (!read) {
    record.entries_.clear();
    return record;
  }
  record.written_ = own_stamp->modified;
  record.bytes_ = static_cast<std::uintmax_t>(own_stamp->size);
  return record;
}

void VerifiedFiles::limit_to(std::size_t files_listed) {
  const std::size_t most_entries = 2 * files_listed;
  if (entries_.size() > most_entries || bytes_ > verified_files_record_limit(most_entries)) {
    entries_ = Entries();
    written_.reset();
    bytes_ = 0;
  }
}

VerifiedFiles::Entries::const_iterator VerifiedFiles::vouching(const std::string& key, const FileStamp& stamp) const {
  if (!written_ || stamp.modified >= *written_ || stamp.changed >= *written_) {
    return entries_.end();
  }
  const auto found = entries_.find(key);
  return found == entries_.end() || found->second.stamp != stamp ? entries_.end() : found;
}

std::optional<std::string> VerifiedFiles::digest_of(const std::filesystem::path& location,
                                                    const FileStamp& stamp) const {
  const auto found = vouching(key_of(location), stamp);
  return found != entries_.end() ? std::optional(hex_of(found->second.sha256)) : std::nullopt;
}

std::optional<std::array<unsigned char, 32>> VerifiedFiles::take_over(VerifiedFiles& recorded,
                                                                      const std::filesystem::path& location,
                                                                      const FileStamp& stamp) {
  const std::string key = key_of(location);
  if (const auto found = recorded.vouching(key, stamp); found != recorded.entries_.end()) {
    // The node moves from one map to the other as it is, key and all.
    auto entry = recorded.entries_.extract(found);
    const std::array<unsigned char, 32> sha256 = entry.mapped().sha256;
    entries_.insert(std::move(entry));
    return sha256;
  }
  // A path the manifest lists twice: the first of them took the entry over.
  if (const auto taken = entries_.find(key); taken != entries_.end() && taken->second.stamp == stamp) {
    return taken->second.sha256;
  }
  return std::nullopt;
}

void VerifiedFiles::remember(const std::filesystem::path& location, const FileStamp& stamp, std::string_view sha256) {
  if (const std::optional<std::array<unsigned char, 32>> digest = digest_of_hex(sha256)) {
    entries_.insert_or_assign(key_of(location), Entry{stamp, *digest});
  }
}

bool VerifiedFiles::all_untouched() const {
  if (!written_) {
    return false;
  }
  for (const auto& [key, entry] : entries_) {
    const std::optional<FileStamp> stamp = file_stamp(install_dir_ / path_from_utf8(key));
    if (!stamp || *stamp != entry.stamp || stamp->modified >= *written_ || stamp->changed >= *written_) {
      return false;
    }
  }
  return true;
}

void VerifiedFiles::save() const {
  make_own_folder(record_path().parent_path());
  replace_file(record_path(), [this](const std::function<void(std::string_view)>& write) { write_text(write); });
}

void VerifiedFiles::write_text(const std::function<void(std::string_view)>& write) const {
  // Written as text entry by entry, in the members' order a JSON value of it would print: a value
  // of every entry first would cost several times the text itself.
  const auto text_of = [](const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Handed on in pieces of about this size: the record of 100,000 files takes 16 MB.
  constexpr std::size_t PIECE = std::size_t{64} << 10;
  std::string text;
  text.reserve(PIECE + 1024);
  text += "{\"files\":[";
  bool first = true;
  for (const auto& [key, entry] : entries_) {
    if (text.size() >= PIECE) {
      write(text);
      text.clear();
    }
    const FileStamp& stamp = entry.stamp;
    text += first ? "[" : ",[";
    first = false;
    text += text_of(key);
    for (const std::int64_t number : {stamp.size, stamp.modified, stamp.changed}) {
      text += ',' + std::to_string(number);
    }
    for (const std::uint64_t number : {stamp.volume, stamp.file}) {
      text += ',' + std::to_string(number);
    }
    text += ",\"" + hex_of(entry.sha256) + "\"]";
  }
  const std::u8string folder = install_dir_.u8string();
  text += "],\"folder\":" + text_of(std::string(folder.begin(), folder.end())) + ",\"format\":" + text_of(FORMAT) + "}";
  write(text);
}

void save_quietly(const VerifiedFiles& verified) {
  try {
    verified.save();
  } catch (const SystemError&) {
  }
}

}  // namespace carrowind
