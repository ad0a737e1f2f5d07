// The file system calls that differ by system: opening files by their native names without
// going through what others may have left at the path, private files and folders, exclusive
// creation, replacing renames.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace carrowind {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Whether opening goes through a link standing at the path.
enum class Links { follow, refuse };

// Opens a regular file for reading, the path taken as it is on every system. Anything else at
// the path fails at once (a FIFO is not waited on), and so does a link with Links::refuse;
// throws SystemError naming the file.
FileHandle open_for_reading(const std::filesystem::path& path, Links links = Links::follow);

enum class FileAccess {
  usual,
  // Readable and writable by the owner only, from the moment the file exists: for secrets. On
  // Windows an access list that lets only the current user in, not inherited from the folder.
  owner_only,
};

// Opens the file for writing, emptied or created, with the given access (a file left by an
// earlier attempt gets it too). Only a regular file with no other names is written: anything
// else standing at the path (a link, never what it leads to; a FIFO; a file with other names) is
// removed and a new file made in its place; a folder there fails. Throws SystemError.
FileHandle open_for_replacing(const std::filesystem::path& path, FileAccess access);

// Opens a regular file with no other names for writing at its end, never through a link; throws
// SystemError.
FileHandle open_for_appending(const std::filesystem::path& path);

// Makes the folder one of the launcher's own, creating it (not its parents) when missing: a link
// or file standing there is removed first (the link itself), so nothing is written through it.
// Throws SystemError.
void make_own_folder(const std::filesystem::path& folder);

// Whether a folder, not a link to one, stands at the path.
bool is_own_folder(const std::filesystem::path& folder);

// Renames `from` onto `to` in one step, replacing a file there; the system's own error, or none.
// On Windows that is Windows' error, so that a file another program holds open is told apart
// from one refused for its permissions.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Cuts the file, opened for writing, to its first `size` bytes; the system's error, or none.
std::error_code cut_file(std::FILE* file, std::int64_t size);

// Makes what was written to the file reach the disk (its buffers flushed first). Before a rename
// into place: the rename may otherwise reach the disk first, and a power cut leave an empty file
// under the final name.
std::error_code write_through(std::FILE* file);

// Whether the system refused for lack of permission, or because another program holds the file.
bool is_refusal(const std::error_code& error);

enum class NewFile { created, name_taken, failed };

// Creates an empty file, owner-only, that must not exist yet; `error` says why it failed.
NewFile create_new_private_file(const std::filesystem::path& path, std::error_code& error);

// Creates the folder for this user only when it is missing; throws SystemError. False when what is
// there is not private to this user: a link, another user's folder, or one that others may
// write to.
bool make_private_folder(const std::filesystem::path& folder);

// Where this user's own copy of a folder shared by all users goes, when another user made the
// shared one first; nothing where each user's temporary folder is private already.
std::optional<std::filesystem::path> own_folder_beside(const std::filesystem::path& shared);

}  // namespace carrowind
