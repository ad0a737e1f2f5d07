/*
 * Reads whole files and replaces files by writing a temporary sibling and renaming it over the
 * target. Both readers share one path and differ only in whether a SystemError reaches the caller
 * or becomes an empty result. Both writers end in the piecewise one, which must write, optionally
 * flush, close and rename in that order. Failures surface as SystemError carrying the reason and a
 * path.
 */
#include "files/file_io.hpp"

#include <cerrno>
#include <cstdio>

#include "base/errors.hpp"

namespace carrowind {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, Links links) {
  try {
    return read_file_if_present(path, links);
  } catch (const SystemError&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_file_if_present(const std::filesystem::path& path, Links links) {
  std::error_code error;
  // With any other setting a symbolic link is examined itself, so a dangling one counts as
  // present.
  const std::filesystem::file_status status =
      links == Links::follow ? std::filesystem::status(path, error) : std::filesystem::symlink_status(path, error);
  // Other status errors are passed over here; opening the file then decides.
  if (status.type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  const FileHandle file = open_for_reading(path, links);
  std::string content;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  // A count of 0 means either end of file or a failed read; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) {
    throw SystemError(os_error_text(last_error(), path));
  }
  return content;
}

void create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw SystemError(os_error_text(error, folder));
  }
}

void replace_file(const std::filesystem::path& target, std::string_view content, FileAccess access, Flush flush) {
  replace_file(
      target, [content](const std::function<void(std::string_view)>& write) { write(content); }, access, flush);
}

void replace_file(const std::filesystem::path& target, const ContentPieces& produce, FileAccess access, Flush flush) {
  std::filesystem::path temporary = target;
  // Appends to the full name: "a.json" becomes "a.json.tmp".
  temporary += ".tmp";
  // A write that fails (a full disk, say) leaves no half-written copy beside the target: it may
  // hold part of a secret, and it would keep the space the disk lacks.
  struct RemoveUnlessReplaced {
    const std::filesystem::path& path;
    bool opened = false;
    bool replaced = false;
    ~RemoveUnlessReplaced() {
      if (opened && !replaced) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    }
  } cleanup{temporary};
  {
    // The inner scope closes the file before `cleanup` removes it, since Windows may refuse to
    // delete an open file.
    FileHandle file = open_for_replacing(temporary, access);
    cleanup.opened = true;
    produce([&](std::string_view piece) {
      // Keeps a stale errno from being reported as the reason for a short write.
      errno = 0;
      if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
        throw SystemError(os_error_text(last_error(), temporary));
      }
    });
    if (const std::error_code error = flush == Flush::to_disk ? write_through(file.get()) : std::error_code(); error) {
      throw SystemError(os_error_text(error, temporary));
    }
    // Closing writes out buffered bytes, so it can fail too; release() prevents a second close by
    // the handle.
    if (std::fclose(file.release()) != 0) {
      throw SystemError(os_error_text(last_error(), temporary));
    }
  }
  const std::error_code error = rename_file(temporary, target);
  if (error) {
    throw SystemError(os_error_text(error, target));
  }
  // Set before the folder flush: if that throws, the target has already been replaced.
  cleanup.replaced = true;
  // The new name reaches the disk too: a caller may write next what this file must come before.
  if (flush == Flush::to_disk) {
    if (const std::error_code unflushed = flush_folder(target.parent_path().empty() ? "." : target.parent_path())) {
      throw SystemError(os_error_text(unflushed, target.parent_path()));
    }
  }
}

}  // namespace carrowind
