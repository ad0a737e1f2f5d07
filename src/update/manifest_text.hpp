// Reading the JSON text of a root or platform manifest as it was served, entry by entry.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/manifest.hpp"

namespace carrowind {

class FilePieces;

// A manifest's JSON text as read: its members, without the elements of `files` and the members
// of `blockIndexes`, which became records as soon as each was read, and without members no
// manifest has. A manifest of many files so costs about its records in memory, not the many
// times larger JSON values of its entries.
struct ManifestText {
  nlohmann::json document;
  ManifestEntries entries;
};

// Where a reader hands the file entries it reads, in document order.
class ManifestEntrySink {
 public:
  virtual ~ManifestEntrySink() = default;
  // A list of files begins. The entries of a list before it are void: of two members of one name,
  // the last counts.
  virtual void begin_files() = 0;
  virtual void add(ManifestFile&& file) = 0;
};

// Keeps the entries in a list, as read_manifest_text(text) does in the result's.
class KeptEntries : public ManifestEntrySink {
 public:
  explicit KeptEntries(std::vector<ManifestFile>& files) : files_(files) {}
  void begin_files() override { files_.clear(); }
  void add(ManifestFile&& file) override { files_.push_back(std::move(file)); }

 private:
  std::vector<ManifestFile>& files_;
};

// Reads the JSON text of a root or platform manifest, as reading it whole into one JSON value and
// then its entries would; throws JsonReadError.
ManifestText read_manifest_text(std::string_view text);

// The same with the file entries handed to `sink` as they are read, not kept in the result: a
// manifest of a million files is then held no more than an entry at a time. Read from a text, or
// from a file a piece at a time.
ManifestText read_manifest_text(std::string_view text, ManifestEntrySink& sink);
ManifestText read_manifest_file(FilePieces& pieces, ManifestEntrySink& sink);

}  // namespace carrowind
