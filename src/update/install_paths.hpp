// Where a manifest's paths land in the install folder: the rules a path must pass on every
// system and on Windows, links that would lead out of the folder, and the names an update keeps
// for itself there.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/platform.hpp"
#include "os/file_stamp.hpp"
#include "update/manifest.hpp"

namespace carrowind {

// Held in the install folder while an update runs there.
inline constexpr const char* UPDATE_LOCK_FILE = ".carrowind-update.lock";

// A manifest path with its backslashes written as slashes.
std::string with_forward_slashes(std::string path);

// The components of a manifest path under the rules every system applies: backslashes are
// separators, white space around the path is dropped, empty and "." components are dropped; a
// path that is empty, absolute (also in the Windows sense) or holds a ".." component gives
// nothing.
std::optional<std::vector<std::string>> manifest_path_components(std::string_view path);

// The file a download is received into before it replaces `location`.
std::filesystem::path part_path_of(const std::filesystem::path& location);

class InstallPaths {
 public:
  // `folder` must exist: its links are resolved once, here. Paths are checked against the names
  // that `platform` treats as special.
  InstallPaths(const std::filesystem::path& folder, Platform platform);
  // A copy starts with the folders the original resolved so far, and keeps its own from then on.
  InstallPaths(const InstallPaths& other);
  InstallPaths& operator=(const InstallPaths&) = delete;

  // The install folder with links resolved.
  const std::filesystem::path& folder() const { return folder_; }

  // Where the manifest path lands, with links followed. Throws DataError "Unsafe manifest path:
  // {path}" when that is not strictly inside the folder, is one of the update's own names, or the
  // path breaks the rules of manifest_path_components or, on Windows, names what Windows does not
  // keep as written.
  std::filesystem::path target_path(std::string_view manifest_path) const {
    return target_file(manifest_path).location;
  }

  // The same with the stamp of the regular file found there (see file_stamp), taken with the look
  // for a link that the check needs anyway: one system call for most files of a game.
  struct TargetFile {
    std::filesystem::path location;
    std::optional<FileStamp> stamp;
  };
  TargetFile target_file(std::string_view manifest_path) const;

 private:
  std::filesystem::path folder_;
  Platform platform_;
  // Folders of the install with links resolved, as found when first met: a game of thousands of
  // files has them in a few dozen folders, and resolving costs a system call per component.
  // Whether each is the install folder, lies inside it, or lies below the launcher's own folder
  // there are found then too, not again for each of its files.
  struct ResolvedFolder {
    std::filesystem::path path;
    bool install_folder;
    bool inside;
    bool launchers_own;
  };
  // By the folder's path as the manifest writes it, "" for the install folder itself. Several
  // transfers at once look up where their files land, so the folders are found under a lock; an
  // entry, once in, is never moved or removed.
  mutable std::unordered_map<std::string, ResolvedFolder> resolved_folders_;
  mutable std::mutex resolving_;
  const ResolvedFolder& resolved_folder_of(const std::string& key) const;
  // Resolves the folder at `key` from its parent's entry, or whole without one.
  const ResolvedFolder& resolved_below(const std::string& key, const ResolvedFolder* parent) const;
};

// An entry whose path is another entry's with ".part" added names the file that other one is
// received into: the two would write over each other. Such entries are rare, so only those whose
// path ends with ".part" are held: the entries are met once to note those, and looked at again
// only where there is one.
class PartNames {
 public:
  explicit PartNames(Platform platform);
  // Noted and looked at, every entry of `files`.
  PartNames(const std::vector<ManifestFile>& files, Platform platform);

  // Notes the `index`th entry of the manifest, when its path ends with ".part".
  void note(const std::string& written, std::size_t index);
  // Whether an entry was noted: only then need the entries be looked at.
  bool any_noted() const { return !noted_.empty(); }
  // Looks at an entry's path, which the noted entries may be received into.
  void look_at(const std::string& written);

  // The first noted entry that another entry looked at is received into, as its index and path.
  std::optional<std::pair<std::size_t, std::string>> first_clash() const;
  // Throws DataError "Unsafe manifest path: {path}" for a noted entry that clashes.
  void check(const std::string& written) const;

 private:
  std::optional<std::string> key_of(const std::string& written) const;

  bool ignore_case_;
  struct Noted {
    std::size_t index;
    std::string written;
    bool clashing = false;
  };
  // By the key of what each would be received into: the entry's without ".part".
  std::unordered_map<std::string, std::vector<Noted>> noted_;
};

}  // namespace carrowind
