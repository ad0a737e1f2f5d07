// How far a file's bytes compress: a host that compresses what it sends (as nginx and CDNs do on
// the fly) sends a file of text for a fraction of its size, which its blocks may not beat.
#pragma once

#include "os/file_reader.hpp"

namespace carrowind {

// What the file comes to compressed, as a share of its bytes: deflate's at its fastest level, as
// hosts compress on the fly, over up to four pieces of 64 KiB spread over the file. Throws
// SystemError when the file cannot be read.
double compressed_share(const FileReader& file);

}  // namespace carrowind
