/*
 * Cuts a file into blocks of one size, takes a weak and a strong sum of each, and turns the result
 * into index bytes and back. Indexing reads the file once and feeds the same bytes to the block
 * sums and to the whole-file digest; serializing then writes header and entries, and parsing
 * rebuilds the same structure after checking it against the file size the caller expects. The weak
 * and strong lists run in parallel: position n in both describes block n. The weak sum must come
 * out the same whether computed afresh or rolled along, since stored sums are compared with rolled
 * ones.
 */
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

// Writes the low `bytes` bytes of `value`, highest first, whatever the machine's own byte order:
// 1024 in 4 bytes becomes 00 00 04 00. Higher bits are dropped.
void put_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU);
  }
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 on would be sign-extended where char is signed and
    // overwrite the bits already gathered.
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
  // A file of 100 MiB exceeds 2^16 blocks of 1 KiB (64 MiB), so the size doubles once to 2 KiB,
  // giving 51200 blocks. Above 512 GiB the size stays at its maximum and the count passes 2^16.
  while (block_size < MAX_BLOCK_SIZE && file_size > MOST_BLOCKS * block_size) {
    block_size *= 2;
  }
  return block_size;
}

// `block` must be below block_count(). With 2500 bytes in blocks of 1024, block 2 starts at 2048
// and has 452 bytes.
std::size_t BlockIndex::block_length(std::size_t block) const {
  return static_cast<std::size_t>(std::min<std::int64_t>(block_size, file_size - block_offset(block)));
}

RollingSum::RollingSum(std::size_t length) : length_(length) {
  // Ends as BASE^length, the weight a window's first byte has once the sum has been multiplied by
  // BASE for the next byte. Unsigned overflow is the intended arithmetic modulo 2^64.
  std::uint64_t power = 1;
  for (std::size_t i = 0; i < length; ++i) {
    power *= BASE;
  }
  for (std::size_t byte = 0; byte < leaving_.size(); ++byte) {
    leaving_[byte] = (byte + OFFSET) * power - OFFSET;
  }
}

std::uint64_t RollingSum::of(const unsigned char* data) const {
  // Eight sums of every eighth byte, each its own chain of multiplications in a register of its
  // own, so that the processor works on them side by side: the sum of a whole block is taken for
  // every block of an index and after every match of the search, and one chain would take eight
  // times as long. Modulo 2^64 the parts add up to the one polynomial.
  constexpr std::uint64_t B2 = BASE * BASE;
  constexpr std::uint64_t B3 = B2 * BASE;
  constexpr std::uint64_t B4 = B3 * BASE;
  constexpr std::uint64_t B5 = B4 * BASE;
  constexpr std::uint64_t B6 = B5 * BASE;
  constexpr std::uint64_t B7 = B6 * BASE;
  constexpr std::uint64_t B8 = B7 * BASE;
  std::uint64_t l0 = 0, l1 = 0, l2 = 0, l3 = 0, l4 = 0, l5 = 0, l6 = 0, l7 = 0;
  std::size_t i = 0;
  for (; i + 8 <= length_; i += 8) {
    l0 = l0 * B8 + (data[i] + OFFSET);
    l1 = l1 * B8 + (data[i + 1] + OFFSET);
    l2 = l2 * B8 + (data[i + 2] + OFFSET);
    l3 = l3 * B8 + (data[i + 3] + OFFSET);
    l4 = l4 * B8 + (data[i + 4] + OFFSET);
    l5 = l5 * B8 + (data[i + 5] + OFFSET);
    l6 = l6 * B8 + (data[i + 6] + OFFSET);
    l7 = l7 * B8 + (data[i + 7] + OFFSET);
  }
  // Each chain is weighted by its distance from the end of a group of eight: byte 0 has seven
  // bytes after it, hence B7, and byte 7 has none.
  std::uint64_t value = l0 * B7 + l1 * B6 + l2 * B5 + l3 * B4 + l4 * B3 + l5 * B2 + l6 * BASE + l7;
  // The one to seven bytes left over continue the polynomial one at a time; for 11 bytes, those at
  // 8, 9 and 10. A block under eight bytes is summed here entirely, from zero.
  for (; i < length_; ++i) {
    value = value * BASE + (data[i] + OFFSET);
  }
  return value;
}

std::uint64_t weak_sum(const unsigned char* data, std::size_t length) { return RollingSum(length).of(data); }

StrongSum StrongSums::of(const unsigned char* data, std::size_t length) {
  return truncated(digest_.digest_of(std::string_view(reinterpret_cast<const char*>(data), length)));
}

StrongSum StrongSumBuilder::finish() { return truncated(digest_.digest()); }

BlockIndex build_block_index(const std::filesystem::path& path, std::uint32_t block_size) {
  return index_file(path, block_size).index;
}

IndexedFile index_file(const std::filesystem::path& path, std::uint32_t block_size) {
  IndexedFile indexed;
  BlockIndex& index = indexed.index;
  index.block_size = block_size;
  const FileHandle file = open_for_reading(path);
  // Read in pieces of whole blocks, 1 MiB at least: a read a block cost as much as the sums.
  const std::size_t piece_size = std::max<std::size_t>(block_size, std::size_t{1} << 20);
  // `block_size` must not be zero, and must divide 1 MiB or be at least that large, as the powers
  // of two from automatic_block_size do. Otherwise a piece would end inside a block and a short
  // block would land in the middle of the index.
  std::vector<unsigned char> piece(piece_size);
  // The pieces are large already, so stdio needs no buffer of its own. This has to come before the
  // first read of the stream.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  RollingSum whole(block_size);
  StrongSums strong;
  Sha256 digest;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
    // A short read means the end of the file or an error, and only ferror tells them apart. EIO
    // stands in when the failed read left errno at zero.
    if (got < piece.size() && std::ferror(file.get())) {
      throw SystemError(os_error_text({errno != 0 ? errno : EIO, std::generic_category()}, path));
    }
    digest.update(std::string_view(reinterpret_cast<const char*>(piece.data()), got));
    for (std::size_t at = 0; at < got; at += block_size) {
      const std::size_t length = std::min<std::size_t>(block_size, got - at);
      // Full blocks share one RollingSum, whose table is built once; the shorter last block needs
      // a table for its own length.
      index.weak.push_back(length == block_size ? whole.of(piece.data() + at) : weak_sum(piece.data() + at, length));
      index.strong.push_back(strong.of(piece.data() + at, length));
    }
    index.file_size += static_cast<std::int64_t>(got);
    // A file ending exactly on a piece boundary takes one more read, which returns nothing and
    // adds no block. An empty file likewise yields an index without blocks.
    if (got < piece.size()) {
      break;
    }
  }
  indexed.sha256 = digest.hex_digest();
  return indexed;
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
  // Checked before the division below, which a block size of zero would break.
  if (index.block_size < MIN_BLOCK_SIZE || index.block_size > MAX_BLOCK_SIZE) {
    throw DataError("block size out of range");
  }
  if (file_size < 0 || size != static_cast<std::uint64_t>(file_size)) {
    throw DataError("index of another file size");
  }
  index.file_size = file_size;
  // Rounds up, so that a partial last block counts: 2500 bytes in blocks of 1024 make 3. The sum
  // cannot wrap, since `size` equals a non-negative signed 64-bit number by now.
  const std::uint64_t blocks = (size + index.block_size - 1) / index.block_size;
  // Dividing the length avoids a product that could overflow for a huge claimed size. Three blocks
  // need 20 + 3 * 16 = 68 bytes exactly. As this precedes the resizing, a header cannot claim more
  // entries than the input holds.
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
