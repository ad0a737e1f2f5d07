// Block indexes and the search for their blocks in older bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "block_index.hpp"
#include "block_search.hpp"
#include "errors.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::random_bytes;
using testing::TempDir;
using testing::write_text;

constexpr std::uint32_t BLOCK = 1024;

// Goes through a real file because build_block_index takes a path; the file is needed for that
// call only.
BlockIndex index_of(const std::string& bytes) {
  TempDir folder;
  write_text(folder.path() / "file", bytes);
  return build_block_index(folder.path() / "file", BLOCK);
}

// The bytes as the search reads them; a read outside them is a fault of the search.
ByteSource source_of(const std::string& bytes) {
  // The lambda holds a reference, so the string must outlive the source.
  return {static_cast<std::int64_t>(bytes.size()), [&bytes](std::int64_t offset, unsigned char* into, std::size_t length) {
            // The sign is tested first: -1 cast to size_t is huge, and adding the length would
            // wrap round to a small number that passes.
            if (offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
              throw std::out_of_range("read outside the bytes");
            }
            std::memcpy(into, bytes.data() + offset, length);
          }};
}

// Every block found is where its bytes are, and the blocks the new file shares with the old one
// are found, wherever they moved to, on one thread or several.
TEST(BlockSearch, FindsTheBlocksTheOlderBytesHoldWhereverTheyMoved) {
  // 301 blocks, the last of them only 100 bytes long.
  const std::string old = random_bytes(300 * BLOCK + 100, 1);
  struct Case {
    const char* what;
    std::string updated;
    std::size_t at_least_found;  // of the updated file's blocks
  };
  std::string changed = old;
  for (const std::size_t at : {5 * BLOCK + 7, 150 * BLOCK, 299 * BLOCK + 3}) {
    // XOR with a non-zero value is certain to change the byte, where a fixed character might equal
    // the old one. The positions lie in blocks 5, 150 and 299, so three blocks are lost.
    changed[at] = static_cast<char>(changed[at] ^ 0x55);
  }
  // The 777 new bytes lie wholly within block 3, at 3082 to 3858; all later blocks have their
  // bytes 777 lower in the old data, off the block grid.
  const std::string inserted = old.substr(0, 3 * BLOCK + 10) + random_bytes(777, 2) + old.substr(3 * BLOCK + 10);
  // Cuts 1523 bytes and leaves 305777, which makes 299 blocks. Block 40 alone spans the cut, so
  // 298 can be found.
  const std::string removed = old.substr(0, 40 * BLOCK + 1) + old.substr(41 * BLOCK + 500);
  // Ten blocks occur twice in the new file, and both copies must be found although the old bytes
  // hold them once: 310 whole blocks and the short tail make 311.
  const std::string repeated = old.substr(0, 10 * BLOCK) + old.substr(0, 10 * BLOCK) + old.substr(10 * BLOCK);
  const std::vector<Case> cases = {
      {"unchanged", old, 301},
      {"three bytes changed", changed, 301 - 3},
      {"bytes inserted near the start", inserted, 301 - 2},
      {"bytes removed", removed, 300 - 2},
      {"blocks repeated", repeated, 311},
      {"the old bytes as a small file's tail", old.substr(old.size() - 1500), 2},
      {"nothing in common", random_bytes(50 * BLOCK, 3), 0},
  };
  for (const Case& c : cases) {
    const BlockIndex index = index_of(c.updated);
    for (const unsigned threads : {1U, 3U}) {
      const auto found = find_blocks(index, source_of(old), threads);
      ASSERT_EQ(found.size(), index.block_count()) << c.what;
      std::size_t count = 0;
      for (std::size_t block = 0; block < found.size(); ++block) {
        if (found[block]) {
          ++count;
          const std::size_t length = index.block_length(block);
          // Compares the bytes themselves, so a match by checksum alone would not pass.
          EXPECT_EQ(old.substr(static_cast<std::size_t>(*found[block]), length),
                    c.updated.substr(static_cast<std::size_t>(index.block_offset(block)), length))
              << c.what << ", block " << block;
        }
      }
      // The counts are lower bounds: the insertion case has 300 blocks to find and asks for 299.
      EXPECT_GE(count, c.at_least_found) << c.what << ", " << threads << " threads";
    }
  }
}

// A broken transfer leaves the file's first bytes: its blocks count up to the first that is not
// whole or not the index's.
TEST(BlockSearch, CountsTheBlocksABrokenTransferLeftInPlace) {
  const std::string file = random_bytes(10 * BLOCK + 5, 4);
  const BlockIndex index = index_of(file);
  std::string damaged = file;
  // Damages block 6 only. The blocks after it are whole but do not count, so the result is 6 of
  // 11.
  damaged[6 * BLOCK + 1] = 'x';
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},  {file.substr(0, 3 * BLOCK), 3}, {file.substr(0, 3 * BLOCK + 200), 3},
      {damaged, 6}, {file, 11},
  };
  for (const auto& [kept, blocks] : cases) {
    EXPECT_EQ(blocks_in_place(index, source_of(kept)), blocks) << kept.size();
  }
}

TEST(BlockIndexFormat, ReadsWhatItWritesAndRefusesWhatIsNoIndexOfTheFile) {
  const std::string file = random_bytes(5 * BLOCK + 1, 5);
  const BlockIndex index = index_of(file);
  const std::string bytes = serialize_block_index(index);
  // A header of 20 bytes and 20 more for each block; 5 * 1024 + 1 bytes make six blocks, the last
  // holding a single byte.
  EXPECT_EQ(bytes.size(), 20U + 6 * 20);
  const BlockIndex read = parse_block_index(bytes, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(read.block_size, BLOCK);
  EXPECT_EQ(read.weak, index.weak);
  EXPECT_EQ(read.strong, index.strong);
  EXPECT_EQ(read.block_length(5), 1U);

  std::string other_magic = bytes;
  other_magic[0] = 'X';
  std::string tiny_blocks = bytes;
  // 1024 is 0x0400, with one non-zero byte; clearing it leaves a block size of zero.
  tiny_blocks[10] = 0;
  // The extra block repeats the first entry, so it is well formed in itself and only the number of
  // blocks gives it away.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"another format", other_magic},
      {"blocks below 1 KiB", tiny_blocks},
      {"a block short", bytes.substr(0, bytes.size() - 20)},
      {"a block more", bytes + bytes.substr(20, 20)},
      {"cut in a block", bytes.substr(0, bytes.size() - 1)},
  };
  for (const auto& [what, text] : damaged) {
    EXPECT_THROW(parse_block_index(text, static_cast<std::int64_t>(file.size())), ValueError) << what;
  }
  // One byte more still makes six blocks, so the block count cannot be what refuses this size.
  EXPECT_THROW(parse_block_index(bytes, static_cast<std::int64_t>(file.size()) + 1), ValueError);
}

}  // namespace
}  // namespace carrowind
