// Whole-file reads and all-or-nothing replacement of small files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace carrowind {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file with a C stdio mode ("rb", "wb"), the path taken as it is on every system;
// throws OSError naming the file.
FileHandle open_file(const std::filesystem::path& path, const char* mode);

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The file's bytes, or nothing when nothing exists at the path; a file that is there but cannot
// be read throws OSError.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path);

enum class FileAccess {
  usual,
  // Readable and writable by the owner only, from the moment the file exists: for secrets. On
  // Windows an access list that lets only the current user in, not inherited from the folder.
  owner_only,
};

// Writes `content` to the sibling "<name>.tmp" (replacing any file of that name), then renames
// it over `target` in one step, so `target` is only ever replaced by a complete file.
// A failure throws OSError and leaves `target` as it was.
void replace_file(const std::filesystem::path& target, std::string_view content,
                  FileAccess access = FileAccess::usual);

// Renames `from` onto `to` in one step, replacing a file there; the system's own error, or none.
// On Windows that is Windows' error, so that a file another program holds open is told apart
// from one refused for its permissions.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the system refused for lack of permission, or because another program holds the file.
bool is_refusal(const std::error_code& error);

// Creates the folder and its missing parents; throws OSError.
void create_folders(const std::filesystem::path& folder);

// "<reason>: <path>", one line.
std::string os_error_text(const std::error_code& error, const std::filesystem::path& path);

}  // namespace carrowind
