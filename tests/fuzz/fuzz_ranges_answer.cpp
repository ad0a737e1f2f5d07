// Answers to requests for several ranges, in pieces of a size the input chooses: each part hands
// on no more bytes than its Content-Range names, and nothing is handed on twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "net/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::int64_t part_left = -1;
  std::size_t handed_on = 0;
  carrowind::ByteRangesReader reader(
      "b",
      [&](const std::string& range) {
        if (part_left > 0) {
          std::abort();  // a new part before the last one's bytes were all there
        }
        // The reader hands on only ranges it could read: "bytes first-last/total".
        const std::size_t dash = range.find('-');
        const std::size_t slash = range.find('/');
        part_left = *carrowind::parse_whole_number(range.substr(dash + 1, slash - dash - 1)) -
                    *carrowind::parse_whole_number(range.substr(6, dash - 6)) + 1;
      },
      [&](std::string_view bytes) {
        part_left -= static_cast<std::int64_t>(bytes.size());
        handed_on += bytes.size();
        if (part_left < 0 || handed_on > body.size()) {
          std::abort();
        }
      });
  try {
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.feed(body.substr(at, piece));
    }
    reader.finish();
  } catch (const carrowind::DataError&) {
  }
  return 0;
}
