#include "update/blocks/block_index.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/errors.hpp"
#include "files/file_io.hpp"

namespace carrowind {
namespace {

constexpr std::string_view MAGIC = "CWBLKIX2";
constexpr std::size_t HEADER_SIZE = BLOCK_INDEX_HEADER_BYTES;
constexpr std::size_t ENTRY_SIZE = BLOCK_INDEX_ENTRY_BYTES;
static_assert(ENTRY_SIZE == sizeof(std::uint64_t) + sizeof(StrongSum));

void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU);
  }
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) {
    value = (value << 8U) | static_cast<unsigned char>(c);
  }
  return value;
}

StrongSum truncated(const std::array<unsigned char, 32>& digest) {
  StrongSum sum{};
  std::copy_n(digest.begin(), sum.size(), sum.begin());
  return sum;
}

}  // namespace

std::uint32_t automatic_block_size(std::int64_t file_size) {
  constexpr std::int64_t MOST_BLOCKS = std::int64_t{1} << 16;
  std::uint32_t block_size = MIN_BLOCK_SIZE;
  while (block_size < MAX_BLOCK_SIZE && file_size > MOST_BLOCKS * block_size) {
    block_size *= 2;
  }
  return block_size;
}

std::size_t BlockIndex::block_length(std::size_t block) const {
  return static_cast<std::size_t>(std::min<std::int64_t>(block_size, file_size - block_offset(block)));
}

RollingSum::RollingSum(std::size_t length) : length_(length) {
  std::uint64_t power = 1;
  for (std::size_t i = 0; i < length; ++i) {
    power *= BASE;
  }
  for (std::size_t byte = 0; byte < leaving_.size(); ++byte) {
    leaving_[byte] = (byte + OFFSET) * power - OFFSET;
  }
}

std::uint64_t RollingSum::of(const unsigned char* data) const {
  // Four sums of every fourth byte, each its own chain of multiplications, so that the processor
  // works on them side by side: the sum of a whole block is taken after every match and at the
  // start of every stretch of the search, and one chain would take four times as long.
  constexpr std::uint64_t BASE_2 = BASE * BASE;
  constexpr std::uint64_t BASE_3 = BASE_2 * BASE;
  constexpr std::uint64_t BASE_4 = BASE_3 * BASE;
  std::array<std::uint64_t, 4> lanes{};
  std::size_t i = 0;
  for (; i + 4 <= length_; i += 4) {
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      lanes[lane] = lanes[lane] * BASE_4 + (data[i + lane] + OFFSET);
    }
  }
  std::uint64_t value = lanes[0] * BASE_3 + lanes[1] * BASE_2 + lanes[2] * BASE + lanes[3];
  for (; i < length_; ++i) {
    value = value * BASE + (data[i] + OFFSET);
  }
  return value;
}

std::uint64_t weak_sum(const unsigned char* data, std::size_t length) { return RollingSum(length).of(data); }

StrongSum strong_sum(const unsigned char* data, std::size_t length) {
  return truncated(sha256_bytes(std::string_view(reinterpret_cast<const char*>(data), length)));
}

StrongSum StrongSumBuilder::finish() { return truncated(digest_.digest()); }

BlockIndex build_block_index(const std::filesystem::path& path, std::uint32_t block_size) {
  BlockIndex index;
  index.block_size = block_size;
  const FileHandle file = open_for_reading(path);
  std::vector<unsigned char> block(block_size);
  RollingSum whole(block_size);
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got < block.size() && std::ferror(file.get())) {
      throw SystemError(os_error_text({errno != 0 ? errno : EIO, std::generic_category()}, path));
    }
    if (got == 0) {
      break;
    }
    if (got == block.size()) {
      index.weak.push_back(whole.of(block.data()));
    } else {
      index.weak.push_back(weak_sum(block.data(), got));
    }
    index.strong.push_back(strong_sum(block.data(), got));
    index.file_size += static_cast<std::int64_t>(got);
    if (got < block.size()) {
      break;
    }
  }
  return index;
}

std::string serialize_block_index(const BlockIndex& index) {
  std::string out(MAGIC);
  put_big_endian(out, index.block_size, 4);
  put_big_endian(out, static_cast<std::uint64_t>(index.file_size), 8);
  for (std::size_t block = 0; block < index.block_count(); ++block) {
    put_big_endian(out, index.weak[block], 8);
    out.append(reinterpret_cast<const char*>(index.strong[block].data()), index.strong[block].size());
  }
  return out;
}

BlockIndex parse_block_index(std::string_view bytes, std::int64_t file_size) {
  if (bytes.size() < HEADER_SIZE || bytes.substr(0, MAGIC.size()) != MAGIC) {
    throw DataError("not a block index");
  }
  BlockIndex index;
  index.block_size = static_cast<std::uint32_t>(big_endian(bytes.substr(8, 4)));
  const std::uint64_t size = big_endian(bytes.substr(12, 8));
  if (index.block_size < MIN_BLOCK_SIZE || index.block_size > MAX_BLOCK_SIZE) {
    throw DataError("block size out of range");
  }
  if (file_size < 0 || size != static_cast<std::uint64_t>(file_size)) {
    throw DataError("index of another file size");
  }
  index.file_size = file_size;
  const std::uint64_t blocks = (size + index.block_size - 1) / index.block_size;
  if ((bytes.size() - HEADER_SIZE) % ENTRY_SIZE != 0 || (bytes.size() - HEADER_SIZE) / ENTRY_SIZE != blocks) {
    throw DataError("index of another length");
  }
  if (blocks > MAX_BLOCKS) {
    throw DataError("index of too many blocks");
  }
  index.weak.resize(blocks);
  index.strong.resize(blocks);
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::string_view entry = bytes.substr(HEADER_SIZE + block * ENTRY_SIZE, ENTRY_SIZE);
    index.weak[block] = big_endian(entry.substr(0, 8));
    std::memcpy(index.strong[block].data(), entry.data() + 8, sizeof(StrongSum));
  }
  return index;
}

}  // namespace carrowind
