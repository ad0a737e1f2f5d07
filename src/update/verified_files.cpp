#include "update/verified_files.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/file_pieces.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"
#include "os/files.hpp"
#include "os/system.hpp"

namespace carrowind {
namespace {

// The second format was one JSON document, read whole before any of it could be trusted; this one
// is read a line at a time.
constexpr const char* FORMAT = "carrowind-verified-files 3";
constexpr const char* DRAFT_NAME = "verified-files.draft";
constexpr const char* PLACED_NAME = "verified-files.placed";
// Where the second format kept its record.
constexpr const char* SECOND_FORMAT_NAME = "verified-files.json";

// An entry holds the path, five numbers of at most 20 digits and a digest of 64: a path of 300
// bytes still fits.
constexpr std::uintmax_t RECORD_BYTES_PER_FILE = 512;
constexpr std::uintmax_t RECORD_BYTES_BESIDE_FILES = std::uintmax_t{64} << 10;
// A path of the longest a system allows, every byte escaped, fits several times over.
constexpr std::size_t MOST_LINE_BYTES = std::size_t{64} << 10;

std::string text_of(const std::string& value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string header_of(const std::filesystem::path& install_dir) {
  const std::u8string folder = install_dir.u8string();
  return "{\"format\":" + text_of(FORMAT) + ",\"folder\":" + text_of(std::string(folder.begin(), folder.end())) + "}";
}

// Whether the line is the record's first for `install_dir`: its format and its folder, nothing else.
bool is_header_of(std::string_view line, const std::filesystem::path& install_dir) {
  const nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
  const std::u8string folder = install_dir.u8string();
  return !header.is_discarded() &&
         header == nlohmann::json{{"format", FORMAT}, {"folder", std::string(folder.begin(), folder.end())}};
}

void append_entry(std::string& text, const std::string& key, const FileStamp& stamp,
                  const std::array<unsigned char, 32>& sha256) {
  text += '[';
  text += text_of(key);
  for (const std::int64_t number : {stamp.size, stamp.modified, stamp.changed}) {
    text += ',' + std::to_string(number);
  }
  for (const std::uint64_t number : {stamp.volume, stamp.file}) {
    text += ',' + std::to_string(number);
  }
  text += ",\"" + hex_of(sha256) + "\"]\n";
}

// Reads one entry's line, [path, size, modified, changed, volume, file, sha256], without building
// its JSON value: an automatic check may read a line for every file of the game. Anything else
// on the line is not an entry the launcher wrote.
class EntryReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EntryReader(RecordedFile& entry) : entry_(entry) {}

  bool complete() const { return field_ == 7 && closed_; }

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool end_object() override { return false; }
  bool key(string_t&) override { return false; }

  bool start_array(std::size_t) override { return !opened_ && (opened_ = true); }
  bool end_array() override { return field_ == 7 && (closed_ = true); }
  bool string(string_t& value) override {
    if (field_ == 0) {
      entry_.key = std::move(value);
    } else if (field_ == 6) {
      const std::optional<std::array<unsigned char, 32>> digest = digest_of_hex(value);
      if (!digest) {
        return false;
      }
      entry_.sha256 = *digest;
    } else {
      return false;
    }
    ++field_;
    return true;
  }
  bool number_integer(number_integer_t value) override { return signed_field(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (field_ == 4 || field_ == 5) {
      (field_++ == 4 ? entry_.stamp.volume : entry_.stamp.file) = value;
      return true;
    }
    return value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) &&
           signed_field(static_cast<std::int64_t>(value));
  }

 private:
  bool signed_field(std::int64_t value) {
    if (field_ < 1 || field_ > 3) {
      return false;
    }
    (field_ == 1 ? entry_.stamp.size : field_ == 2 ? entry_.stamp.modified : entry_.stamp.changed) = value;
    ++field_;
    return true;
  }

  RecordedFile& entry_;
  bool opened_ = false;
  bool closed_ = false;
  int field_ = 0;
};

bool read_entry(std::string_view line, RecordedFile& entry) {
  EntryReader reader(entry);
  return nlohmann::json::sax_parse(line, &reader) && reader.complete();
}

// A relative path's text in the record's form: where paths are bytes, with / between names, the
// text itself; elsewhere (Windows) converted.
[[maybe_unused]] std::string generic_utf8(const std::string& native) { return native; }
[[maybe_unused]] std::string generic_utf8(const std::wstring& native) {
  const std::u8string generic = std::filesystem::path(native).generic_u8string();
  return {generic.begin(), generic.end()};
}

std::filesystem::path record_path_of(const std::filesystem::path& install_dir) {
  return install_dir / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME;
}

// The record of the second format, which no launcher reads any more, goes once this one is saved.
void remove_second_format(const std::filesystem::path& folder) { (void)remove_file(folder / SECOND_FORMAT_NAME); }

// The saved record opened at its first entry, its header checked, with its own modification time;
// nothing when there is no record of `install_dir` to read, or it is larger than `most_bytes`.
struct OpenRecord {
  std::unique_ptr<FileReader> file;
  std::unique_ptr<FilePieces> pieces;
  std::int64_t written = 0;
};
std::optional<OpenRecord> open_record(const std::filesystem::path& install_dir, std::uintmax_t most_bytes,
                                      Sha256* digest = nullptr) {
  const std::filesystem::path path = record_path_of(install_dir);
  const std::optional<FileStamp> own_stamp = file_stamp(path);
  if (!own_stamp || !is_own_folder(path.parent_path()) || static_cast<std::uintmax_t>(own_stamp->size) > most_bytes) {
    return std::nullopt;
  }
  // Everything the record names reached the disk before the record did, so it holds across runs of
  // the system. Each entry names the volume and file it speaks of: a record copied with the folder
  // to another disk or machine vouches for none of the copies.
  try {
    OpenRecord record{std::make_unique<FileReader>(path), nullptr, own_stamp->modified};
    record.pieces = std::make_unique<FilePieces>(*record.file, digest);
    const std::optional<std::string_view> header = record.pieces->line(MOST_LINE_BYTES);
    if (!header || !is_header_of(*header, install_dir)) {
      return std::nullopt;
    }
    return record;
  } catch (const SystemError&) {
  } catch (const DataError&) {
  }
  return std::nullopt;
}

// The next entry of an open record, or nothing at its end or at a line that cannot belong (which
// sets `damaged`).
std::optional<RecordedFile> next_entry(FilePieces& pieces, bool& damaged) {
  try {
    const std::optional<std::string_view> line = pieces.line(MOST_LINE_BYTES);
    if (!line) {
      return std::nullopt;
    }
    RecordedFile entry;
    if (read_entry(*line, entry)) {
      return entry;
    }
  } catch (const SystemError&) {
  } catch (const DataError&) {
  }
  damaged = true;
  return std::nullopt;
}

bool vouches_at(std::optional<std::int64_t> written, const FileStamp& recorded, const FileStamp& stamp) {
  return written && stamp.modified < *written && stamp.changed < *written && recorded == stamp;
}

}  // namespace

std::uintmax_t verified_files_record_limit(std::size_t files_listed) {
  return RECORD_BYTES_BESIDE_FILES + RECORD_BYTES_PER_FILE * files_listed;
}

std::string record_key(const std::filesystem::path& install_dir, const std::filesystem::path& location) {
  // Every location the updater asks about lies in the folder as it resolved it: the rest of the
  // text is the key, found without taking both paths apart.
  const std::filesystem::path::string_type& whole = location.native();
  const std::filesystem::path::string_type& folder = install_dir.native();
  const bool below = whole.size() > folder.size() + 1 && whole.compare(0, folder.size(), folder) == 0 &&
                     whole[folder.size()] == std::filesystem::path::preferred_separator;
  if (below) {
    return generic_utf8(whole.substr(folder.size() + 1));
  }
  const std::u8string relative = location.lexically_relative(install_dir).generic_u8string();
  return {relative.begin(), relative.end()};
}

VerifiedFiles::VerifiedFiles(std::filesystem::path install_dir) : install_dir_(std::move(install_dir)) {}

std::filesystem::path VerifiedFiles::record_path() const { return record_path_of(install_dir_); }

VerifiedFiles VerifiedFiles::load(const std::filesystem::path& install_dir, std::size_t files_listed) {
  VerifiedFiles record(install_dir);
  // The record of the release before names the files that one listed: as many again as this one
  // lists are taken, so that a release of fewer files does not cost every file read again.
  const std::size_t most_entries = 2 * files_listed;
  std::optional<OpenRecord> open = open_record(install_dir, verified_files_record_limit(most_entries));
  if (!open) {
    return record;
  }
  // An entry is all there or the record is not taken at all: a record with one wrong line was not
  // written by the launcher.
  bool damaged = false;
  while (open->pieces->at_byte()) {
    std::optional<RecordedFile> entry = next_entry(*open->pieces, damaged);
    if (!entry || record.entries_.size() >= most_entries) {
      record.entries_.clear();
      return record;
    }
    record.entries_.insert_or_assign(std::move(entry->key), Entry{entry->stamp, entry->sha256});
  }
  record.written_ = open->written;
  return record;
}

bool VerifiedFiles::vouches(const Entry& entry, const FileStamp& stamp) const {
  return vouches_at(written_, entry.stamp, stamp);
}

std::optional<std::string> VerifiedFiles::digest_of(const std::filesystem::path& location,
                                                    const FileStamp& stamp) const {
  const auto found = entries_.find(record_key(install_dir_, location));
  return found != entries_.end() && vouches(found->second, stamp) ? std::optional(hex_of(found->second.sha256))
                                                                  : std::nullopt;
}

std::optional<std::array<unsigned char, 32>> VerifiedFiles::take(const std::string& key, const FileStamp& stamp) {
  if (const auto found = entries_.find(key); found != entries_.end() && vouches(found->second, stamp)) {
    // The node moves from one map to the other as it is, key and all.
    auto entry = entries_.extract(found);
    const std::array<unsigned char, 32> sha256 = entry.mapped().sha256;
    taken_.insert(std::move(entry));
    return sha256;
  }
  // A path the manifest lists twice: the first of them took the entry.
  if (const auto taken = taken_.find(key); taken != taken_.end() && taken->second.stamp == stamp) {
    return taken->second.sha256;
  }
  return std::nullopt;
}

void VerifiedFiles::remember(const std::filesystem::path& location, const FileStamp& stamp, std::string_view sha256) {
  if (const std::optional<std::array<unsigned char, 32>> digest = digest_of_hex(sha256)) {
    entries_.insert_or_assign(record_key(install_dir_, location), Entry{stamp, *digest});
  }
}

void VerifiedFiles::save() const {
  make_own_folder(record_path().parent_path());
  // Sorted as a publisher sorts a manifest, so that the next update reads it in step.
  std::vector<const Entries::value_type*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& entry : entries_) {
    sorted.push_back(&entry);
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  replace_file(record_path(), [&](const std::function<void(std::string_view)>& write) {
    // Handed on in pieces of about this size, never held whole.
    constexpr std::size_t PIECE = std::size_t{64} << 10;
    std::string text = header_of(install_dir_) + "\n";
    for (const auto* entry : sorted) {
      if (text.size() >= PIECE) {
        write(text);
        text.clear();
      }
      append_entry(text, entry->first, entry->second.stamp, entry->second.sha256);
    }
    write(text);
  });
  remove_second_format(record_path().parent_path());
}

void save_quietly(const VerifiedFiles& verified) {
  try {
    verified.save();
  } catch (const SystemError&) {
  }
}

RecordInStep::RecordInStep(std::filesystem::path install_dir, std::size_t most_files_listed)
    : install_dir_(std::move(install_dir)), most_files_listed_(most_files_listed) {
  // In step the record costs no memory, whatever its size; only a record loaded whole is bounded.
  if (std::optional<OpenRecord> open = open_record(install_dir_, std::numeric_limits<std::uintmax_t>::max())) {
    file_ = std::move(open->file);
    pieces_ = std::move(open->pieces);
    written_ = open->written;
    read_next();
  }
}

RecordInStep::~RecordInStep() = default;

bool RecordInStep::read_next() {
  bool damaged = false;
  std::optional<RecordedFile> entry = next_entry(*pieces_, damaged);
  // Entries out of order are not the launcher's: the record ends there. A name twice (a manifest
  // may list a path twice) is taken as it comes.
  if (damaged || (entry && next_ && entry->key < next_->key)) {
    entry.reset();
    all_taken_ = false;
  }
  next_ = std::move(entry);
  return next_.has_value();
}

std::optional<std::array<unsigned char, 32>> RecordInStep::take(const std::string& key, const FileStamp& stamp) {
  if (whole_) {
    return whole_->take(key, stamp);
  }
  if (asked_ && key == last_key_) {
    return last_answer_;
  }
  if (asked_ && key < last_key_) {
    // Asked out of order: the record is loaded whole for the rest. A record written anew would
    // hold what it holds, save what this update vouched for in step before.
    all_taken_ = false;
    whole_ = VerifiedFiles::load(install_dir_, most_files_listed_);
    next_.reset();
    pieces_.reset();
    file_.reset();
    return whole_->take(key, stamp);
  }
  asked_ = true;
  last_key_ = key;
  last_answer_.reset();
  while (next_ && next_->key < key) {
    // A file this manifest does not list.
    all_taken_ = false;
    read_next();
  }
  while (next_ && next_->key == key) {
    if (!last_answer_ && vouches_at(written_, next_->stamp, stamp)) {
      last_answer_ = next_->sha256;
    } else {
      all_taken_ = false;
    }
    read_next();
  }
  return last_answer_;
}

bool RecordInStep::all_taken() const { return all_taken_ && !next_ && !whole_; }

RecordDraft::RecordDraft(std::filesystem::path install_dir)
    : folder_(install_dir / VERIFIED_FILES_FOLDER), install_dir_(std::move(install_dir)) {}

RecordDraft::~RecordDraft() {
  draft_.reset();
  placed_.reset();
  std::error_code ignored;
  std::filesystem::remove(folder_ / DRAFT_NAME, ignored);
  std::filesystem::remove(folder_ / PLACED_NAME, ignored);
}

bool RecordDraft::opened(FileHandle& file, const char* name) {
  if (!file && !failed_) {
    try {
      make_own_folder(folder_);
      file = open_for_replacing(folder_ / name, FileAccess::usual);
      if (&file == &draft_) {
        write(draft_, header_of(install_dir_) + "\n");
      }
    } catch (const SystemError&) {
      failed_ = true;
    }
  }
  return !failed_;
}

bool RecordDraft::write(FileHandle& file, const std::string& text) {
  failed_ = failed_ || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size();
  return !failed_;
}

void RecordDraft::add(const std::string& key, const FileStamp& stamp, const std::array<unsigned char, 32>& sha256) {
  ++lines_;
  if (opened(draft_, DRAFT_NAME)) {
    line_.clear();
    append_entry(line_, key, stamp, sha256);
    write(draft_, line_);
  }
}

void RecordDraft::put_in_place(std::size_t after, const std::string& key, const FileStamp& stamp,
                               const std::array<unsigned char, 32>& sha256) {
  if (opened(placed_, PLACED_NAME)) {
    line_ = std::to_string(after) + ' ';
    append_entry(line_, key, stamp, sha256);
    write(placed_, line_);
  }
}

void RecordDraft::save() {
  if (!opened(draft_, DRAFT_NAME)) {
    return;
  }
  // Saved once: a draft written or added to afterwards would not be.
  failed_ = true;
  const std::filesystem::path draft_path = folder_ / DRAFT_NAME;
  const std::filesystem::path placed_path = folder_ / PLACED_NAME;
  const std::filesystem::path record = folder_ / VERIFIED_FILES_NAME;
  const auto closed = [](FileHandle& file, const std::filesystem::path& path, bool to_disk) {
    if (const std::error_code error = to_disk ? write_through(file.get()) : std::error_code()) {
      throw SystemError(os_error_text(error, path));
    }
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
      throw SystemError(os_error_text(std::error_code(errno, std::generic_category()), path));
    }
  };
  try {
    // What the record names is on the disk already; the record reaches it before it replaces the
    // one saved, as replace_file does.
    const bool any_placed = static_cast<bool>(placed_);
    closed(draft_, draft_path, !any_placed);
    if (!any_placed) {
      if (const std::error_code error = rename_file(draft_path, record)) {
        throw SystemError(os_error_text(error, record));
      }
      if (const std::error_code error = flush_folder(folder_)) {
        throw SystemError(os_error_text(error, folder_));
      }
      remove_second_format(folder_);
      return;
    }
    closed(placed_, placed_path, false);
    // The files put into place stand among the draft's where their entries stand in the manifest.
    const FileReader drafted(draft_path);
    const FileReader placed(placed_path);
    FilePieces draft_lines(drafted);
    FilePieces placed_lines(placed);
    replace_file(record, [&](const std::function<void(std::string_view)>& write_piece) {
      constexpr std::size_t PIECE = std::size_t{64} << 10;
      std::string text;
      const auto append = [&](std::string_view line) {
        text.append(line);
        text += '\n';
        if (text.size() >= PIECE) {
          write_piece(text);
          text.clear();
        }
      };
      const auto copy_draft_line = [&] {
        const std::optional<std::string_view> line = draft_lines.line(MOST_LINE_BYTES);
        if (!line) {
          throw SystemError("The draft of the record of verified files ends early: " + native_path_text(draft_path));
        }
        append(*line);
      };
      copy_draft_line();  // the first line, of format and folder
      std::size_t copied = 0;
      while (const std::optional<std::string_view> line = placed_lines.line(MOST_LINE_BYTES)) {
        const std::size_t space = line->find(' ');
        std::size_t after = 0;
        if (space == std::string_view::npos ||
            std::from_chars(line->data(), line->data() + space, after).ptr != line->data() + space) {
          throw SystemError("The draft of the record of verified files is damaged: " + native_path_text(placed_path));
        }
        for (; copied < after && copied < lines_; ++copied) {
          copy_draft_line();
        }
        append(line->substr(space + 1));
      }
      for (; copied < lines_; ++copied) {
        copy_draft_line();
      }
      write_piece(text);
    });
    remove_second_format(folder_);
  } catch (const SystemError&) {
  } catch (const DataError&) {
  }
}

bool record_untouched(const std::filesystem::path& install_dir, const std::string& sha256, std::size_t files) {
  Sha256 digest;
  std::optional<OpenRecord> open = open_record(install_dir, verified_files_record_limit(files), &digest);
  if (!open) {
    return false;
  }
  std::size_t count = 0;
  bool damaged = false;
  while (open->pieces->at_byte()) {
    const std::optional<RecordedFile> entry = next_entry(*open->pieces, damaged);
    if (!entry || ++count > files) {
      return false;
    }
    const std::optional<FileStamp> stamp = file_stamp(install_dir / path_from_utf8(entry->key));
    if (!stamp || !vouches_at(open->written, entry->stamp, *stamp)) {
      return false;
    }
  }
  return count == files && digest.hex_digest() == sha256;
}

}  // namespace carrowind
