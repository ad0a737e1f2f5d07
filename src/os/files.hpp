// The file system calls that differ by system: opening files by their native names, private
// files and folders, exclusive creation, replacing renames.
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

// Opens a file with a C stdio mode ("rb", "wb"), the path taken as it is on every system;
// throws OSError naming the file.
FileHandle open_file(const std::filesystem::path& path, const char* mode);

enum class FileAccess {
  usual,
  // Readable and writable by the owner only, from the moment the file exists: for secrets. On
  // Windows an access list that lets only the current user in, not inherited from the folder.
  owner_only,
};

// Opens the file for writing, emptied or created, with the given access (a file left by an
// earlier attempt gets it too); throws OSError.
FileHandle open_for_replacing(const std::filesystem::path& path, FileAccess access);

// Renames `from` onto `to` in one step, replacing a file there; the system's own error, or none.
// On Windows that is Windows' error, so that a file another program holds open is told apart
// from one refused for its permissions.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes what was written to the file reach the disk (its buffers flushed first). Before a rename
// into place: the rename may otherwise reach the disk first, and a power cut leave an empty file
// under the final name.
std::error_code write_through(std::FILE* file);

// Whether the system refused for lack of permission, or because another program holds the file.
bool is_refusal(const std::error_code& error);

enum class NewFile { created, name_taken, failed };

// Creates an empty file, owner-only, that must not exist yet; `error` says why it failed.
NewFile create_new_private_file(const std::filesystem::path& path, std::error_code& error);

// Creates the folder for this user only when it is missing; throws OSError. False when what is
// there is not private to this user: a link, another user's folder, or one that others may
// write to.
bool make_private_folder(const std::filesystem::path& folder);

// Where this user's own copy of a folder shared by all users goes, when another user made the
// shared one first; nothing where each user's temporary folder is private already.
std::optional<std::filesystem::path> own_folder_beside(const std::filesystem::path& shared);

}  // namespace carrowind
