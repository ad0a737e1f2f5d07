// A whole file's bytes for reading, mapped where the system lets the launcher do so, so that the
// system pages it in and out as it likes instead of the launcher holding it in its own memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace carrowind {

class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False when the file could not be opened or read; then it holds no bytes.
  bool valid() const { return valid_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int descriptor_ = -1;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool valid_ = false;
  // Where the system maps nothing, the bytes are read into this.
  std::vector<unsigned char> owned_;
};

}  // namespace carrowind
