// Block indexes as a host serves them: whatever is read back is written out as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "update/blocks/block_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The file size the manifest gives is the one the index names, or any other.
  std::int64_t file_size = 0;
  for (std::size_t i = 12; i < 20 && i < size; ++i) {
    file_size = static_cast<std::int64_t>((static_cast<std::uint64_t>(file_size) << 8U) | data[i]);
  }
  try {
    const carrowind::BlockIndex index = carrowind::parse_block_index(bytes, file_size);
    if (carrowind::serialize_block_index(index) != bytes) {
      std::abort();
    }
    for (std::size_t block = 0; block < index.block_count(); ++block) {
      if (index.block_length(block) == 0 || index.block_length(block) > index.block_size) {
        std::abort();
      }
    }
  } catch (const carrowind::DataError&) {
  }
  return 0;
}
