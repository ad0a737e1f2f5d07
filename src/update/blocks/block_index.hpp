// The block index of a published file: for each block of a fixed size, a weak checksum that can
// be rolled along other bytes one byte at a time, and a strong digest that settles a match. With
// it the launcher finds the blocks of a new build it already has in older bytes, wherever they
// moved to, and fetches only the others.
//
// The index as published, all numbers big-endian:
//   "CWBLKIX2"                      8 bytes
//   block size                      4 bytes, 1 KiB to 8 MiB
//   file size                       8 bytes
//   per block: weak checksum 8 bytes, then the first 8 bytes of the block's SHA-256
// The last block is shorter when the file size is not a multiple of the block size.
//
// A match of both is taken as the block; the file's own SHA-256, checked before it replaces the
// installed one, settles what the 16 bytes leave open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/sha256.hpp"

namespace carrowind {

using StrongSum = std::array<unsigned char, 8>;

inline constexpr std::uint32_t MIN_BLOCK_SIZE = 1 << 10;
inline constexpr std::uint32_t MAX_BLOCK_SIZE = 8 << 20;

inline constexpr std::size_t BLOCK_INDEX_HEADER_BYTES = 8 + 4 + 8;
inline constexpr std::size_t BLOCK_INDEX_ENTRY_BYTES = 8 + 8;

// The most blocks an index may have: what the launcher holds to search for them stays within a
// few tens of MiB.
inline constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 19;
// The largest index a launcher reads: one of MAX_BLOCKS blocks, 8 MiB.
inline constexpr std::int64_t MAX_BLOCK_INDEX_BYTES = BLOCK_INDEX_HEADER_BYTES + BLOCK_INDEX_ENTRY_BYTES * MAX_BLOCKS;

// The size of the index of a file of `file_size` bytes in blocks of `block_size`.
constexpr std::int64_t block_index_bytes(std::int64_t file_size, std::int64_t block_size) {
  return static_cast<std::int64_t>(BLOCK_INDEX_HEADER_BYTES) +
         static_cast<std::int64_t>(BLOCK_INDEX_ENTRY_BYTES) * ((file_size + block_size - 1) / block_size);
}

// The block size for a file of `file_size` bytes: the smallest power of two from 1 KiB on that
// gives at most 2^16 blocks. Small blocks find what survived between two builds of a packed
// archive to within a KiB; a cap on their number keeps the index under 1 MiB and the search's
// tables in the processor's caches.
std::uint32_t automatic_block_size(std::int64_t file_size);

struct BlockIndex {
  std::uint32_t block_size = 0;
  std::int64_t file_size = 0;
  std::vector<std::uint64_t> weak;
  std::vector<StrongSum> strong;

  std::size_t block_count() const { return weak.size(); }
  std::int64_t block_offset(std::size_t block) const { return static_cast<std::int64_t>(block) * block_size; }
  std::size_t block_length(std::size_t block) const;
};

// The weak checksum: a polynomial in the bytes modulo 2^64, which can be moved along by one byte
// without looking at the bytes in between. Sums of the bytes taken modulo 2^16 give every block
// of one repeated byte the same value at some block sizes; here a block of a repeated pattern is
// the pattern's value times a multiplier with at most as many factors of two as the block size
// has (23 at 8 MiB), so different patterns stay apart at every block size the index allows.
class RollingSum {
 public:
  explicit RollingSum(std::size_t length);
  // The sum of the `length` bytes from `data`.
  std::uint64_t of(const unsigned char* data) const;
  // The sum of a window moved by one byte: `out`, its first byte, dropped and `in` appended. The
  // value is the caller's, so that it stays in a register in the search's loop.
  std::uint64_t roll(std::uint64_t value, unsigned char out, unsigned char in) const {
    return value * BASE + in - leaving_[out];
  }
  // Moves `value`, the sum of the window at `window`, along by one byte at a time until `stop`
  // takes its sum or it has moved `count` times; returns how often it moved. The search's loop over
  // changed bytes: everything it needs is held here, in registers.
  template <typename Stop>
  std::size_t roll_until(std::uint64_t& value, const unsigned char* window, std::size_t count, const Stop& stop) const {
    const unsigned char* in = window + length_;
    const std::uint64_t* leaving = leaving_.data();
    std::uint64_t sum = value;
    std::size_t moved = 0;
    while (moved < count && !stop(sum)) {
      sum = sum * BASE + in[moved] - leaving[window[moved]];
      ++moved;
    }
    value = sum;
    return moved;
  }

 private:
  static constexpr std::uint64_t BASE = 0x9E3779B97F4A7C15ULL;
  // Added to each byte, so that runs of zeros of different lengths differ.
  static constexpr std::uint64_t OFFSET = 31;
  std::size_t length_;
  // What each byte value takes away as the window's first byte, less the offset the byte coming in
  // adds: (byte + OFFSET) * BASE^length - OFFSET.
  std::array<std::uint64_t, 256> leaving_{};
};

std::uint64_t weak_sum(const unsigned char* data, std::size_t length);

// The strong digests of block after block, on one digest object reused for them all (see
// Sha256::digest_of); one for each thread.
class StrongSums {
 public:
  StrongSum of(const unsigned char* data, std::size_t length);

 private:
  Sha256 digest_;
};

// The strong digest of a block that arrives in pieces.
class StrongSumBuilder {
 public:
  void update(std::string_view piece) { digest_.update(piece); }
  StrongSum finish();

 private:
  Sha256 digest_;
};

// The index of the file at `path`, read in blocks of `block_size`; throws SystemError.
BlockIndex build_block_index(const std::filesystem::path& path, std::uint32_t block_size);

// The same with the whole file's SHA-256, taken in the same read.
struct IndexedFile {
  BlockIndex index;
  std::string sha256;
};
IndexedFile index_file(const std::filesystem::path& path, std::uint32_t block_size);

std::string serialize_block_index(const BlockIndex& index);

// Reads a published index of a file of `file_size` bytes; throws DataError for bytes that are no
// such index (another format, a block size out of range, another file size, a wrong length).
BlockIndex parse_block_index(std::string_view bytes, std::int64_t file_size);

}  // namespace carrowind
