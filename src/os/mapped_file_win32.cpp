/*
 * Reads the whole file into the owned vector in 64 KiB pieces, so the default destructor is
 * enough.
 */
#include <cstdio>

#include "os/mapped_file.hpp"

namespace carrowind {

MappedFile::MappedFile(const std::filesystem::path& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) {
    return;
  }
  unsigned char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    owned_.insert(owned_.end(), buffer, buffer + count);
  }
  valid_ = std::ferror(file) == 0;
  std::fclose(file);
  // Taken only after the last insert, since a growing vector moves its bytes.
  data_ = owned_.data();
  size_ = owned_.size();
}

MappedFile::~MappedFile() = default;

}  // namespace carrowind
