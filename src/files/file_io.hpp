// Whole-file reads and all-or-nothing replacement of small files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/error_text.hpp"
#include "os/files.hpp"

namespace carrowind {

// The file's bytes, or nothing when it cannot be read (with Links::refuse, also when a link stands
// at the path).
std::optional<std::string> read_file(const std::filesystem::path& path, Links links = Links::follow);

// The file's bytes, or nothing when nothing exists at the path; what is there but cannot be read
// as a regular file throws SystemError.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path, Links links = Links::follow);

// Whether a replaced file reaches the disk, its new name too, before the call returns. A copy that
// is checked by its digest when read, and fetched again when that fails, need not wait for it.
enum class Flush { to_disk, left_to_system };

// Writes `content` to the sibling "<name>.tmp" (replacing any file of that name), then renames
// it over `target` in one step, so `target` is only ever replaced by a complete file.
// A failure throws SystemError and leaves `target` as it was.
void replace_file(const std::filesystem::path& target, std::string_view content, FileAccess access = FileAccess::usual,
                  Flush flush = Flush::to_disk);

// The same with the content given in pieces: `produce` hands each piece to the function it gets,
// so that a large file is never held whole.
using ContentPieces = std::function<void(const std::function<void(std::string_view piece)>& write)>;
void replace_file(const std::filesystem::path& target, const ContentPieces& produce,
                  FileAccess access = FileAccess::usual, Flush flush = Flush::to_disk);

// Creates the folder and its missing parents; throws SystemError.
void create_folders(const std::filesystem::path& folder);

}  // namespace carrowind
