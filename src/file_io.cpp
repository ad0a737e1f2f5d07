#include "file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "errors.hpp"
#include "paths.hpp"

namespace carrowind {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::string os_error_text(const std::error_code& error, const std::filesystem::path& path) {
  return error.message() + ": " + native_path_text(path);
}

FileHandle open_file(const std::filesystem::path& path, const char* mode) {
  errno = 0;
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  FileHandle file(_wfopen(path.c_str(), wide_mode.c_str()));
#else
  FileHandle file(std::fopen(path.c_str(), mode));
#endif
  if (!file) {
    throw OSError(os_error_text(last_error(), path));
  }
  return file;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  try {
    return read_file_if_present(path);
  } catch (const OSError&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) {
    return std::nullopt;
  }
  const FileHandle file = open_file(path, "rb");
  std::string content;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  if (std::ferror(file.get()) != 0) {
    throw OSError(os_error_text(last_error(), path));
  }
  return content;
}

void create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw OSError(os_error_text(error, folder));
  }
}

void replace_file(const std::filesystem::path& target, std::string_view content, FileAccess access) {
  std::filesystem::path temporary = target;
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
    errno = 0;
#ifdef _WIN32
    // Windows files carry no owner permission bits; the user's profile folders are private.
    (void)access;
    FileHandle file = open_file(temporary, "wb");
#else
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // A temporary file left by an earlier failure keeps its old mode unless it is set here.
    if (descriptor >= 0 && access == FileAccess::owner_only) {
      ::fchmod(descriptor, 0600);
    }
    FileHandle file(descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr);
    if (!file) {
      const std::error_code error = last_error();
      if (descriptor >= 0) {
        ::close(descriptor);
      }
      throw OSError(os_error_text(error, temporary));
    }
#endif
    cleanup.opened = true;
    const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    const bool flushed = std::fflush(file.get()) == 0;
    if (!written || !flushed) {
      throw OSError(os_error_text(last_error(), temporary));
    }
    if (std::fclose(file.release()) != 0) {
      throw OSError(os_error_text(last_error(), temporary));
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    throw OSError(os_error_text(error, target));
  }
  cleanup.replaced = true;
}

}  // namespace carrowind
