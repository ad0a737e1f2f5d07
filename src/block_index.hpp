// The block index of a published file: for each block of a fixed size, a weak checksum that can
// be rolled along other bytes one byte at a time, and a strong digest that settles a match. With
// it the launcher finds the blocks of a new build it already has in older bytes, wherever they
// moved to, and fetches only the others.
//
// The index as published, all numbers big-endian:
//   "CWBLKIX1"                      8 bytes
//   block size                      4 bytes, 1 KiB to 8 MiB
//   file size                       8 bytes
//   per block: weak checksum 4 bytes, then the first 16 bytes of the block's SHA-256
// The last block is shorter when the file size is not a multiple of the block size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sha256.hpp"

namespace carrowind {

using StrongSum = std::array<unsigned char, 16>;

inline constexpr std::uint32_t MIN_BLOCK_SIZE = 1 << 10;
inline constexpr std::uint32_t MAX_BLOCK_SIZE = 8 << 20;

struct BlockIndex {
  std::uint32_t block_size = 0;
  std::int64_t file_size = 0;
  std::vector<std::uint32_t> weak;
  std::vector<StrongSum> strong;

  std::size_t block_count() const { return weak.size(); }
  std::int64_t block_offset(std::size_t block) const { return static_cast<std::int64_t>(block) * block_size; }
  std::size_t block_length(std::size_t block) const;
};

// The weak checksum of rsync: two 16-bit sums, of the bytes and of the running sums, which can be
// moved along by one byte without looking at the bytes in between.
class RollingSum {
 public:
  void reset(const unsigned char* data, std::size_t length);
  // Drops `out`, the first byte of the window, and appends `in`.
  void roll(unsigned char out, unsigned char in) {
    a_ += static_cast<std::uint32_t>(in) - out;
    b_ += a_ - length_ * (static_cast<std::uint32_t>(out) + OFFSET);
  }
  std::uint32_t value() const { return (a_ & 0xFFFFU) | (b_ << 16U); }

 private:
  // Added to each byte, so that runs of zeros of different lengths differ.
  static constexpr std::uint32_t OFFSET = 31;
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  std::uint32_t length_ = 0;
};

std::uint32_t weak_sum(const unsigned char* data, std::size_t length);
StrongSum strong_sum(const unsigned char* data, std::size_t length);

// The strong digest of a block that arrives in pieces.
class StrongSumBuilder {
 public:
  void update(std::string_view piece) { digest_.update(piece); }
  StrongSum finish();

 private:
  Sha256 digest_;
};

// The index of the file at `path`, read in blocks of `block_size`; throws OSError.
BlockIndex build_block_index(const std::filesystem::path& path, std::uint32_t block_size);

std::string serialize_block_index(const BlockIndex& index);

// Reads a published index of a file of `file_size` bytes; throws ValueError for bytes that are no
// such index (another format, a block size out of range, another file size, a wrong length).
BlockIndex parse_block_index(std::string_view bytes, std::int64_t file_size);

}  // namespace carrowind
