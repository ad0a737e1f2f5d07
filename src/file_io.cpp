#include "file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "errors.hpp"
#include "paths.hpp"

namespace carrowind {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(const std::filesystem::path& path, bool for_writing) {
#ifdef _WIN32
  return FileHandle(_wfopen(path.c_str(), for_writing ? L"wb" : L"rb"));
#else
  return FileHandle(std::fopen(path.c_str(), for_writing ? "wb" : "rb"));
#endif
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::string os_error_text(const std::error_code& error, const std::filesystem::path& path) {
  return error.message() + ": " + native_path_text(path);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  FileHandle file = open_file(path, false);
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  if (std::ferror(file.get()) != 0) {
    return std::nullopt;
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

void replace_file(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    errno = 0;
    FileHandle file = open_file(temporary, true);
    if (!file) {
      throw OSError(os_error_text(last_error(), temporary));
    }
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
}

}  // namespace carrowind
