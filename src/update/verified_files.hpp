// What the updater verified in an install folder, so that an automatic check need not read a
// file again while nothing has touched it: each file's stamp (size, times, identity) when its
// content was known to have a digest.
//
// The record is a text of one line per file, sorted by the files' names as a publisher sorts a
// manifest's, after a line naming its format and folder. An update reads it in step with the
// manifest and writes the next one as it goes, so that a game of a million files never has its
// record in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/file_stamp.hpp"
#include "os/files.hpp"

namespace carrowind {

class FilePieces;
class FileReader;

// The record's place in the install folder: a folder of the launcher's own, which the game's
// manifest does not describe.
inline constexpr const char* VERIFIED_FILES_FOLDER = ".carrowind-updater";
inline constexpr const char* VERIFIED_FILES_NAME = "verified-files.jsonl";

// The largest record of a manifest listing `files_listed` files: a few hundred bytes a file, far
// more than the launcher writes for one. A larger record was not written by it.
std::uintmax_t verified_files_record_limit(std::size_t files_listed);

// A file's name in the record: its path relative to `install_dir` (both with links resolved), with
// / between its names.
std::string record_key(const std::filesystem::path& install_dir, const std::filesystem::path& location);

// One file the record names.
struct RecordedFile {
  std::string key;
  FileStamp stamp;
  std::array<unsigned char, 32> sha256{};
};

// A record held whole: for the few files a test or a transfer without a plan records, and for a
// manifest whose files are not in the record's order.
class VerifiedFiles {
 public:
  // An empty record of `install_dir`, which is given with its links resolved.
  explicit VerifiedFiles(std::filesystem::path install_dir);

  // The folder's record as last saved, for a manifest of `files_listed` files. A record that is
  // missing, unreadable, damaged, of another folder or of another format, or that names more than
  // twice the files listed (the release before may have listed more) or is larger than a record
  // of those can be, is an empty one: the files are then read as if never verified. Reading stops
  // at the first line that cannot belong, so a record that is not one costs no more memory than a
  // few of its entries. A link where the record or its folder belongs is never read through.
  static VerifiedFiles load(const std::filesystem::path& install_dir, std::size_t files_listed);

  // The digest the file at `location` (inside the folder), whose stamp is now `stamp`, was
  // verified to have, when it cannot have changed since. A file whose times are not older than
  // the record itself may have been written in the same tick of the file system's clock after it
  // was verified, which its times would not show: the record knows nothing of it.
  std::optional<std::string> digest_of(const std::filesystem::path& location, const FileStamp& stamp) const;

  // The same by the file's key, taken out of this record: an update that asks for each file once
  // then finds left what the manifest no longer lists. A key asked again (a path the manifest
  // lists twice) gives what it gave the first time.
  std::optional<std::array<unsigned char, 32>> take(const std::string& key, const FileStamp& stamp);

  // `sha256` is 64 lower-case hexadecimal digits, as every digest the updater computes.
  void remember(const std::filesystem::path& location, const FileStamp& stamp, std::string_view sha256);

  // How many files it names.
  std::size_t size() const { return entries_.size(); }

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
  // Whether `entry` vouches for a file whose stamp is now `stamp`.
  bool vouches(const Entry& entry, const FileStamp& stamp) const;

  std::filesystem::path install_dir_;
  Entries entries_;
  // What take() gave for the keys it took out.
  Entries taken_;
  // The loaded record's own modification time; files changed at or after it are not vouched for.
  std::optional<std::int64_t> written_;
};

// Saves `verified` when it can. The record only spares reading: when it cannot be written the
// update has still succeeded, and the next check reads the files.
void save_quietly(const VerifiedFiles& verified);

// The record as saved, read a line at a time as an update asks for its files in manifest order:
// in a manifest sorted as the record is (a publisher sorts by path), each answer lies just after
// the one before, and no more than a line of the record is held. A manifest that asks out of
// order has the record loaded whole from then on (see VerifiedFiles::load).
class RecordInStep {
 public:
  // The record of `install_dir` (links resolved) for a manifest of at most `most_files_listed`
  // files; an empty one where VerifiedFiles::load would give one.
  RecordInStep(std::filesystem::path install_dir, std::size_t most_files_listed);
  ~RecordInStep();
  RecordInStep(const RecordInStep&) = delete;
  RecordInStep& operator=(const RecordInStep&) = delete;

  // What the record vouches for the file of `key` whose stamp is now `stamp` (see
  // VerifiedFiles::digest_of).
  std::optional<std::array<unsigned char, 32>> take(const std::string& key, const FileStamp& stamp);

  // Whether every file the record names was asked for, in its order, and vouched for: a record of
  // the files vouched for would say the same.
  bool all_taken() const;

 private:
  // Reads the next entry into `next_`; false at the end, or at a line that cannot belong.
  bool read_next();

  std::filesystem::path install_dir_;
  std::size_t most_files_listed_;
  std::unique_ptr<FileReader> file_;
  std::unique_ptr<FilePieces> pieces_;
  std::optional<std::int64_t> written_;
  std::optional<RecordedFile> next_;
  std::string last_key_;
  std::optional<std::array<unsigned char, 32>> last_answer_;
  bool asked_ = false;
  bool all_taken_ = true;
  std::optional<VerifiedFiles> whole_;
};

// The record an update writes anew as it goes: the files its plan vouched for or read, in manifest
// order, as each is met; then, as the transfer puts files into place, those, each where its entry
// stands. Both are written to files beside the record, never held, and put together when it is
// saved, replacing the record; a draft not saved is removed. It only spares reading: where it
// cannot be written, nothing is saved and the update goes on.
class RecordDraft {
 public:
  // A draft of the record of `install_dir` (links resolved).
  explicit RecordDraft(std::filesystem::path install_dir);
  ~RecordDraft();
  RecordDraft(const RecordDraft&) = delete;
  RecordDraft& operator=(const RecordDraft&) = delete;

  void add(const std::string& key, const FileStamp& stamp, const std::array<unsigned char, 32>& sha256);
  // The files added so far.
  std::size_t size() const { return lines_; }

  // A file put into place, to stand after the first `after` files added; given in their order.
  void put_in_place(std::size_t after, const std::string& key, const FileStamp& stamp,
                    const std::array<unsigned char, 32>& sha256);

  // Replaces the saved record with the draft and the files put into place; never fails.
  void save();

 private:
  // Whether `file` is open for writing at `name`, opening it when it is not yet: a plan that finds
  // nothing to record writes nothing. The draft starts with the record's first line.
  bool opened(FileHandle& file, const char* name);
  bool write(FileHandle& file, const std::string& text);

  std::filesystem::path folder_;
  std::filesystem::path install_dir_;
  FileHandle draft_;
  FileHandle placed_;
  std::size_t lines_ = 0;
  bool failed_ = false;
  std::string line_;
};

// Whether every file named by the saved record of `install_dir` is as it was verified, the record
// having the digest `sha256` and naming `files` files: read a line at a time.
bool record_untouched(const std::filesystem::path& install_dir, const std::string& sha256, std::size_t files);

}  // namespace carrowind
