#include "update/manifest_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "files/file_pieces.hpp"
#include "files/json_document.hpp"

namespace carrowind {
namespace {

using Json = nlohmann::json;

// Every member a root or platform manifest is read for; the others are not kept.
constexpr std::array<std::string_view, 15> MANIFEST_MEMBERS = {
    "version",       "baseUrl",   "files",     "releaseVersion", "gitHash",
    "channel",       "platform",  "available", "executable",     "blockIndexes",
    "latestVersion", "platforms", "signed",    "signatures",     "blockIndexFolder"};

// One JSON value built from the reader's events, as a reader of the whole text builds it: of two
// members of one name, the last counts.
class ValueBuilder {
 public:
  // Starts over with an object already holding some members, whose other members follow.
  void continue_object(Json object) {
    root_ = std::move(object);
    open_ = {&root_};
  }
  void start() { open_.clear(); }
  void key(std::string name) { key_ = std::move(name); }
  void add(Json value) { place(std::move(value)); }
  void open(Json container) { open_.push_back(place(std::move(container))); }
  void close() { open_.pop_back(); }
  bool done() const { return open_.empty(); }
  Json take() { return std::move(root_); }

 private:
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_object()) {
      return &(parent[key_] = std::move(value));
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  Json root_;
  // The containers not closed yet, innermost last; each lives in its parent, which does not move
  // it while it is open.
  std::vector<Json*> open_;
  std::string key_;
};

// The reader's events, turned into the manifest's document and records. A file entry as
// publishers write it (a path, a size and a digest, and maybe a URL, as texts and a whole number)
// goes straight into its record: building its JSON value first would take about half the reading
// time of a manifest of 100,000 files. Any other entry is built as a JSON value and read from
// that, so that it fails exactly as it would when read whole.
class ManifestReader : public nlohmann::json_sax<Json> {
 public:
  ManifestReader(ManifestText& read, ManifestEntrySink& sink) : read_(read), sink_(sink) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (in_entry_ && field_ == Field::size &&
        value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      entry_.size = static_cast<std::int64_t>(value);
      entry_.seen |= bit(Field::size);
      return true;
    }
    return scalar(value);
  }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override {
    if (in_entry_ && field_ != Field::size) {
      (field_ == Field::path ? entry_.path : field_ == Field::sha256 ? entry_.sha256 : entry_.url).assign(value);
      entry_.seen |= bit(field_);
      return true;
    }
    return scalar(value);
  }
  bool binary(binary_t& value) override { return scalar(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skipping_from_) {
      return true;
    }
    if (building_) {
      builder_.key(name);
      return true;
    }
    if (in_entry_) {
      field_ = field_of(name);
      if (field_ == Field::other || entry_.has(field_)) {
        // A member no entry has, or one given twice: read as the whole text would be.
        build_entry_so_far();
        builder_.key(name);
      }
      return true;
    }
    if (depth_ == 1) {
      member_ = name;
      // As when the document is read whole, the last of two members of one name counts.
      if (member_ == "files") {
        sink_.begin_files();
        files_met_ = 0;
        read_.entries.files_failure.reset();
      } else if (member_ == "blockIndexes") {
        read_.entries.block_indexes.clear();
      }
    } else {
      index_path_ = name;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The reader's own kinds of error, as reading the whole text raises them.
    if (error.id >= 400 && error.id < 500) {
      throw JsonReadError(JsonReadError::Reason::number_too_large, 0);
    }
    const auto* syntax = dynamic_cast<const Json::parse_error*>(&error);
    throw JsonReadError(JsonReadError::Reason::syntax, syntax != nullptr ? syntax->byte : position);
  }

 private:
  enum class Field : unsigned char { path, size, sha256, url, other };
  static unsigned bit(Field field) { return 1U << static_cast<unsigned>(field); }
  static Field field_of(std::string_view name) {
    return name == "path"     ? Field::path
           : name == "size"   ? Field::size
           : name == "sha256" ? Field::sha256
           : name == "url"    ? Field::url
                              : Field::other;
  }

  // A file entry read so far, its members as they were met.
  struct Entry {
    unsigned seen = 0;
    std::string path;
    std::int64_t size = 0;
    std::string sha256;
    std::string url;
    bool has(Field field) const { return (seen & bit(field)) != 0; }
  };

  // Where a value that starts here goes: passed over; read member by member (the document, the
  // list of files, the block indexes, a file entry); or built as a JSON value whole, and then kept
  // as the document or one of its members, or read as a file entry or a block index.
  enum class Into { skipped, members, files, block_indexes, entry, document, member, entry_value, block_index };
  Into into(bool object, bool array) const {
    switch (depth_) {
      case 0:
        return object ? Into::members : Into::document;
      case 1:
        if (std::find(MANIFEST_MEMBERS.begin(), MANIFEST_MEMBERS.end(), member_) == MANIFEST_MEMBERS.end()) {
          return Into::skipped;
        }
        if (member_ == "files" && array) {
          return Into::files;
        }
        return member_ == "blockIndexes" && object ? Into::block_indexes : Into::member;
      default:
        if (in_files_) {
          return read_.entries.files_failure ? Into::skipped : object ? Into::entry : Into::entry_value;
        }
        return Into::block_index;
    }
  }

  bool scalar(Json value) {
    if (skipping_from_) {
      return true;
    }
    if (in_entry_) {
      // A value of another kind than publishers write: read as the whole text would be.
      build_entry_so_far();
    }
    if (!building_) {
      const Into at = into(false, false);
      if (at == Into::skipped) {
        return true;
      }
      building_ = at;
      builder_.start();
    }
    builder_.add(std::move(value));
    if (builder_.done()) {
      deliver();
    }
    return true;
  }

  bool open(Json container) {
    if (depth_ >= MAX_JSON_DEPTH) {
      throw JsonReadError(JsonReadError::Reason::too_deep, 0);
    }
    if (skipping_from_) {
      ++depth_;
      return true;
    }
    if (in_entry_) {
      build_entry_so_far();
    }
    if (building_) {
      ++depth_;
      builder_.open(std::move(container));
      return true;
    }
    const bool object = container.is_object();
    const Into at = into(object, !object);
    ++depth_;
    switch (at) {
      case Into::skipped:
        skipping_from_ = depth_;
        return true;
      case Into::members:
        read_.document = Json::object();
        return true;
      case Into::files:
        read_.document[member_] = Json::array();
        in_files_ = true;
        return true;
      case Into::block_indexes:
        read_.document[member_] = Json::object();
        in_files_ = false;
        return true;
      case Into::entry:
        in_entry_ = true;
        entry_.seen = 0;
        field_ = Field::other;
        return true;
      default:
        building_ = at;
        builder_.start();
        builder_.open(std::move(container));
        return true;
    }
  }

  bool close() {
    --depth_;
    if (skipping_from_) {
      if (depth_ < *skipping_from_) {
        skipping_from_.reset();
      }
      return true;
    }
    if (building_) {
      builder_.close();
      if (builder_.done()) {
        deliver();
      }
      return true;
    }
    if (in_entry_) {
      if (entry_.has(Field::path) && entry_.has(Field::size) && entry_.has(Field::sha256)) {
        in_entry_ = false;
        // An empty URL is none, as an empty value is wherever the manifest has one.
        RareChecked<std::string> url;
        if (entry_.has(Field::url) && !entry_.url.empty()) {
          url = Checked(std::optional(std::move(entry_.url)));
        }
        sink_.add({std::move(entry_.path), entry_.size, WrittenDigest(entry_.sha256), std::move(url)});
        ++files_met_;
      } else {
        // An entry that lacks a member fails as the whole text's entry does.
        build_entry_so_far();
        builder_.close();
        deliver();
      }
    }
    return true;
  }

  // Hands the file entry read so far to the builder, as the JSON object of its members.
  void build_entry_so_far() {
    Json object = Json::object();
    if (entry_.has(Field::path)) {
      object["path"] = entry_.path;
    }
    if (entry_.has(Field::size)) {
      object["size"] = entry_.size;
    }
    if (entry_.has(Field::sha256)) {
      object["sha256"] = entry_.sha256;
    }
    if (entry_.has(Field::url)) {
      object["url"] = entry_.url;
    }
    static constexpr std::array<const char*, 4> NAMES = {"path", "size", "sha256", "url"};
    const Field pending = field_;
    in_entry_ = false;
    builder_.continue_object(std::move(object));
    if (pending != Field::other) {
      builder_.key(NAMES[static_cast<std::size_t>(pending)]);
    }
    building_ = Into::entry_value;
  }

  void deliver() {
    const Into into = *building_;
    building_.reset();
    Json value = builder_.take();
    switch (into) {
      case Into::entry_value:
        if (!read_.entries.files_failure) {
          try {
            sink_.add(ManifestFile::from_dict(value, files_met_));
            ++files_met_;
          } catch (const DataError& error) {
            read_.entries.files_failure = error.what();
          }
        }
        break;
      case Into::block_index:
        if (std::optional<BlockIndexRef> ref = BlockIndexRef::from_dict(value)) {
          read_.entries.block_indexes.insert_or_assign(index_path_, std::move(*ref));
        }
        break;
      case Into::document:
        read_.document = std::move(value);
        break;
      default:
        read_.document[member_] = std::move(value);
        break;
    }
  }

  ManifestText& read_;
  ManifestEntrySink& sink_;
  // The entries of the list of files read so far.
  std::size_t files_met_ = 0;
  // Containers open around the next event.
  int depth_ = 0;
  // The document's member being read, and whether it is the list of files or the block indexes.
  std::string member_;
  bool in_files_ = false;
  std::string index_path_;
  // Set while a value nobody keeps is passed over: the depth it opened.
  std::optional<int> skipping_from_;
  // Set while a file entry goes straight into its record: its members so far, and the one whose
  // value comes next. The entry's texts keep their room from one entry to the next.
  bool in_entry_ = false;
  Entry entry_;
  Field field_ = Field::other;
  // Set while a value is built as JSON: where it goes when it is complete.
  std::optional<Into> building_;
  ValueBuilder builder_;
};

}  // namespace

ManifestText read_manifest_text(std::string_view text) {
  ManifestText read;
  KeptEntries kept(read.entries.files);
  ManifestReader reader(read, kept);
  Json::sax_parse(text, &reader);
  // A list grown one entry at a time has up to as much room again to spare, which would be held
  // as long as the manifest is.
  read.entries.files.shrink_to_fit();
  return read;
}

ManifestText read_manifest_text(std::string_view text, ManifestEntrySink& sink) {
  ManifestText read;
  ManifestReader reader(read, sink);
  Json::sax_parse(text, &reader);
  return read;
}

ManifestText read_manifest_file(FilePieces& pieces, ManifestEntrySink& sink) {
  ManifestText read;
  ManifestReader reader(read, sink);
  Json::sax_parse(FilePieceIterator(pieces), FilePieceIterator(), &reader);
  return read;
}

}  // namespace carrowind
