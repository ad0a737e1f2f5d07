/*
 * Estimates how far a file compresses by deflating evenly spread samples and dividing the total
 * written by the total read, capped at 1.0.
 */
#include "update/blocks/compressibility.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace carrowind {
namespace {

constexpr std::int64_t SAMPLE = std::int64_t{64} << 10;
constexpr std::int64_t SAMPLES = 4;

}  // namespace

double compressed_share(const FileReader& file) {
  const std::int64_t size = file.size();
  if (size <= 0) {
    // An empty file counts as not compressing, which also keeps the final division from having a
    // zero divisor.
    return 1.0;
  }
  std::vector<unsigned char> piece(static_cast<std::size_t>(std::min(SAMPLE, size)));
  std::vector<unsigned char> compressed(compressBound(static_cast<uLong>(piece.size())));
  std::int64_t read = 0;
  std::int64_t written = 0;
  const std::int64_t pieces = std::min(SAMPLES, (size + SAMPLE - 1) / SAMPLE);
  for (std::int64_t i = 0; i < pieces; ++i) {
    // The first piece starts at 0 and the last ends at the file's end: 1 MiB gives offsets 0, 320,
    // 640 and 960 KiB. Between 64 and 128 KiB the two pieces overlap.
    const std::int64_t offset = pieces == 1 ? 0 : (size - SAMPLE) * i / (pieces - 1);
    const auto length = static_cast<std::size_t>(std::min(SAMPLE, size - offset));
    file.read_at(offset, piece.data(), length);
    auto out = static_cast<uLongf>(compressed.size());
    if (compress2(compressed.data(), &out, piece.data(), static_cast<uLong>(length), Z_BEST_SPEED) != Z_OK) {
      return 1.0;
    }
    read += static_cast<std::int64_t>(length);
    written += static_cast<std::int64_t>(out);
  }
  return std::min(1.0, static_cast<double>(written) / static_cast<double>(read));
}

}  // namespace carrowind
