// The game's platform manifest: the list of files of one build, read into typed records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"

namespace carrowind {

// A value that few of many records have, held apart so that the others spend one pointer on it;
// copied with its record.
template <typename T>
class Rare {
 public:
  Rare() = default;
  explicit Rare(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Rare(const Rare& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Rare(Rare&&) noexcept = default;
  Rare& operator=(const Rare& other) { return *this = Rare(other); }
  Rare& operator=(Rare&&) noexcept = default;
  ~Rare() = default;

  const T* get() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

// A served value as the launcher uses it, or the failure its document value causes. The failure
// is raised where the value is used, so that a bad entry fails where and when an update meets
// it (a size while planning, a URL when its file is fetched), after every earlier entry's
// failure, whatever other members the document holds.
template <typename T>
class Checked {
 public:
  Checked(T value) : value_(std::move(value)) {}
  static Checked failing(std::string failure) {
    Checked checked;
    checked.failure_ = Rare<std::string>(std::move(failure));
    return checked;
  }
  // Throws DataError with the failure when the document's value was not usable.
  const T& get() const {
    if (const std::string* failure = failure_.get()) {
      throw DataError(*failure);
    }
    return value_;
  }
  bool failed() const { return failure_.get() != nullptr; }

 private:
  Checked() = default;
  T value_{};
  Rare<std::string> failure_;
};

// A Checked optional value that few records have: those without it spend one pointer on it.
template <typename T>
class RareChecked {
 public:
  RareChecked() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): as a Checked value is made, from its value.
  RareChecked(Checked<std::optional<T>> checked) {
    if (checked.failed() || checked.get()) {
      held_ = Rare<Checked<std::optional<T>>>(std::move(checked));
    }
  }
  // Throws DataError with the failure when the document's value was not usable.
  const std::optional<T>& get() const {
    static const std::optional<T> none;
    const Checked<std::optional<T>>* held = held_.get();
    return held != nullptr ? held->get() : none;
  }

 private:
  Rare<Checked<std::optional<T>>> held_;
};

// A file's digest as the manifest writes it. Publishers write 64 lower-case hexadecimal digits,
// kept as their 32 bytes: as a text, the digests of a game of 100,000 files would take several
// times that. Any other value is kept as written; no file matches it.
class WrittenDigest {
 public:
  // The digest of an entry whose value is not a text.
  WrittenDigest();
  explicit WrittenDigest(std::string_view text);

  // Whether the value is a text, which a file may match.
  bool has_text() const;
  // The text as written; empty when the value is not a text.
  std::string text() const;
  // Whether a file of the digest `hex` (64 lower-case hexadecimal digits) is the one meant.
  bool matches(std::string_view hex) const;
  bool matches(const std::array<unsigned char, 32>& digest) const;

  friend bool operator==(const WrittenDigest& a, const WrittenDigest& b) {
    return a.bytes_ == b.bytes_ && (a.other_.get() == nullptr) == (b.other_.get() == nullptr) &&
           (a.other_.get() == nullptr || *a.other_.get() == *b.other_.get());
  }

 private:
  std::array<unsigned char, 32> bytes_{};
  // Set when the value is not such a digest: the text as written, or nothing when it is no text.
  Rare<std::optional<std::string>> other_;
};

// One file of the build.
struct ManifestFile {
  // Relative to the install folder as written, with / or \ as separators; a value that is not a
  // text is an unsafe path.
  Checked<std::string> path;
  // Bytes; a value that is not a whole, non-negative number fails.
  Checked<std::int64_t> size;
  WrittenDigest sha256;
  // The file's own URL; nothing when the entry has none or an empty one.
  RareChecked<std::string> url;

  // Fails when the entry is not an object with exactly the members path, size, sha256 and
  // optionally url. `index` counts from 0.
  static ManifestFile from_dict(const nlohmann::json& entry, std::size_t index);
};

// Where the block index of a file is published (see block_index.hpp), and what it must be.
struct BlockIndexRef {
  std::string url;
  std::int64_t size = 0;
  std::string sha256;

  // The reference an entry of "blockIndexes" gives, {"url": ..., "size": ..., "sha256": ...}, or
  // nothing when it is not usable.
  static std::optional<BlockIndexRef> from_dict(const nlohmann::json& entry);
};

// Where the files of `from` bytes or more have a block index that the manifest does not name:
// `url`, then "/", the file's path and ".blocks". Such an index is not pinned by a digest of its
// own; what it makes of a file is checked by the file's digest, and a wrong one costs only bytes.
struct BlockIndexFolder {
  std::string url;
  std::int64_t from = 0;

  // The folder a manifest's "blockIndexFolder" names, {"url": ..., "from": ...}, or nothing when it
  // is not usable.
  static std::optional<BlockIndexFolder> from_dict(const nlohmann::json& member);
};

// A manifest's file entries and block indexes as records, read from its document.
struct ManifestEntries {
  std::vector<ManifestFile> files;
  // Why the first entry that could not be read failed; the entries after it are not read.
  std::optional<std::string> files_failure;
  std::map<std::string, BlockIndexRef> block_indexes;
};

// Optional members are nothing when the document does not have them or has an empty value.
struct Manifest {
  std::string version = "0";
  // The base for files without a URL of their own.
  Checked<std::optional<std::string>> base_url = std::optional<std::string>();
  std::vector<ManifestFile> files;
  std::optional<std::string> release_version;
  std::optional<std::string> git_hash;
  std::optional<std::string> channel;
  std::optional<std::string> platform;
  bool available = true;
  // The game's executable, relative to the install folder.
  std::optional<Checked<std::string>> executable;
  // Block indexes by file path as written. An index only spares bytes, so a member that other
  // launchers ignore, and an entry that is not usable is left out rather than failing the update.
  std::map<std::string, BlockIndexRef> block_indexes;
  // Where the other files' indexes are, likewise.
  std::optional<BlockIndexFolder> block_index_folder;

  // Fails when the document is not an object, `files` is not a list, or a file entry is not an
  // object with exactly the members path, size, sha256 and optionally url.
  static Manifest from_dict(const nlohmann::json& document);
  // The same from a document read by read_manifest_text, with its entries read out already.
  static Manifest from_dict(const nlohmann::json& document, ManifestEntries entries);
};

}  // namespace carrowind
