// What the updater verified in an install folder, so that an automatic check need not read a
// file again while nothing has touched it: each file's stamp (size, times, identity) when its
// content was known to have a digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "os/file_stamp.hpp"

namespace carrowind {

// The record's place in the install folder: a folder of the launcher's own, which the game's
// manifest does not describe.
inline constexpr const char* VERIFIED_FILES_FOLDER = ".carrowind-updater";
inline constexpr const char* VERIFIED_FILES_NAME = "verified-files.json";

// The largest record of a manifest listing `files_listed` files: a few hundred bytes a file, far
// more than the launcher writes for one. A larger record was not written by it.
std::uintmax_t verified_files_record_limit(std::size_t files_listed);

class VerifiedFiles {
 public:
  // An empty record of `install_dir`, which is given with its links resolved.
  explicit VerifiedFiles(std::filesystem::path install_dir);

  // The folder's record as last saved, for a manifest of `files_listed` files. A record that is
  // missing, unreadable, damaged, of another folder or of another format, or that names more than
  // twice the files listed (the release before may have listed more) or is larger than a record
  // of those can be, is an empty one: the files are then read as if never verified. Reading stops at the first member
  // or entry that cannot belong, so a record that is not one costs no more memory than a few of its entries. A link
  // where the record or its folder belongs is never read through. With `sha256`, only a record of that digest is read.
  static VerifiedFiles load(const std::filesystem::path& install_dir, std::size_t files_listed,
                            const std::optional<std::string>& sha256 = std::nullopt);

  // The record as load gives it for a manifest of `files_listed` files, of one loaded for more:
  // an update loads it while the manifest, whose count it does not know yet, is still read.
  void limit_to(std::size_t files_listed);

  // The digest the file at `location` (inside the folder), whose stamp is now `stamp`, was
  // verified to have, when it cannot have changed since. A file whose times are not older than
  // the record itself may have been written in the same tick of the file system's clock after it
  // was verified, which its times would not show: the record knows nothing of it.
  std::optional<std::string> digest_of(const std::filesystem::path& location, const FileStamp& stamp) const;

  // What `recorded` knows of the file (see digest_of), taken over into this record rather than
  // copied: the plan carries the files it meets from the record as loaded into the one it saves,
  // and a record of 100,000 files is then held once, not twice.
  std::optional<std::array<unsigned char, 32>> take_over(VerifiedFiles& recorded, const std::filesystem::path& location,
                                                         const FileStamp& stamp);

  // `sha256` is 64 lower-case hexadecimal digits, as every digest the updater computes.
  void remember(const std::filesystem::path& location, const FileStamp& stamp, std::string_view sha256);

  // How many files it names, and whether each of them is still as it was verified (see digest_of).
  std::size_t size() const { return entries_.size(); }
  bool all_untouched() const;

  // Replaces the saved record with this one in one step, never through a link where the record or
  // its folder belongs; throws SystemError.
  void save() const;

  std::filesystem::path record_path() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::array<unsigned char, 32> sha256;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  // The entry that vouches for the file at `key`, whose stamp is now `stamp`, or the end.
  Entries::const_iterator vouching(const std::string& key, const FileStamp& stamp) const;

  std::string key_of(const std::filesystem::path& location) const;
  // Hands the record's text to `write` in pieces.
  void write_text(const std::function<void(std::string_view)>& write) const;

  std::filesystem::path install_dir_;
  Entries entries_;
  // The loaded record's own modification time; files changed at or after it are not vouched for.
  std::optional<std::int64_t> written_;
  // The size of the loaded record's text.
  std::uintmax_t bytes_ = 0;
};

// Saves `verified` when it can. The record only spares reading: when it cannot be written the
// update has still succeeded, and the next check reads the files.
void save_quietly(const VerifiedFiles& verified);

}  // namespace carrowind
