/*
 * Empties stdio's buffer into the kernel, then starts writeback without waiting.
 */
#include <fcntl.h>

#include "os/write_out.hpp"

namespace carrowind {

void start_writing_out(std::FILE* file) {
  if (std::fflush(file) == 0) {
    ::sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

}  // namespace carrowind
