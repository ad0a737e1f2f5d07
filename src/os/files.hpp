// The file system calls that differ by system: opening files by their native names without
// going through what others may have left at the path, private files and folders, exclusive
// creation, replacing renames.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "os/held_folder.hpp"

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
FileHandle open_for_reading(const FileSpot& spot, Links links = Links::follow);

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
FileHandle open_for_replacing(const FileSpot& spot, FileAccess access);

// Opens a regular file with no other names for writing at its end, never through a link; throws
// SystemError.
FileHandle open_for_appending(const FileSpot& spot);

// Removes the file (a link itself, not what it leads to); the system's error, or none. None when
// there is no file.
std::error_code remove_file(const FileSpot& spot);

// Makes the folder one of the launcher's own, creating it (not its parents) when missing: a link
// or file standing there is removed first (the link itself), so nothing is written through it.
// Throws SystemError.
void make_own_folder(const std::filesystem::path& folder);

// Whether a folder, not a link to one, stands at the path.
bool is_own_folder(const std::filesystem::path& folder);

// Renames `from` onto `to` in one step, replacing a file there; the system's own error, or none.
// On Windows that is Windows' error, so that a file another program holds open is told apart
// from one refused for its permissions, and the rename reaches the disk before it returns;
// elsewhere flush_folder() makes it reach the disk.
std::error_code rename_file(const FileSpot& from, const FileSpot& to);

// Cuts the file, opened for writing, to its first `size` bytes; the system's error, or none.
std::error_code cut_file(std::FILE* file, std::int64_t size);

// Makes what was written to the file reach the disk (its buffers flushed first). Before a rename
// into place: the rename may otherwise reach the disk first, and a power cut leave an empty file
// under the final name.
std::error_code write_through(std::FILE* file);

// Makes the bytes of the regular file at the spot, written by whoever wrote them, reach the disk;
// the system's error, or none. Before a file is renamed into place and before a record vouches for
// it: otherwise a power cut may leave the name with none of the bytes.
std::error_code flush_file(const FileSpot& spot);

// Makes the names of the folder (the renames into it) reach the disk; the system's error, or
// none. Where a rename reaches the disk with the rename itself (Windows, asked to), nothing to do.
std::error_code flush_folder(const std::filesystem::path& folder);

// Lets everyone who may read the regular file at the spot run it, as a game's executable needs
// on Linux and macOS; the system's error, or none. Never through a link standing there (ELOOP).
// Windows runs any program file: nothing to do there.
std::error_code make_executable(const FileSpot& spot);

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
