/*
 * Maps a regular file read-only in the constructor and undoes it in the destructor, which goes by
 * the null pointer and the -1 descriptor to tell what there is to release.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/mapped_file.hpp"

namespace carrowind {

MappedFile::MappedFile(const std::filesystem::path& path) {
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
    return;
  }
  size_ = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of zero, so an empty file counts as valid with a null pointer.
  if (size_ == 0) {
    valid_ = true;
    return;
  }
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
  if (data != MAP_FAILED) {
    data_ = static_cast<const unsigned char*>(data);
    valid_ = true;
  }
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) {
    ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

}  // namespace carrowind
