// Block indexes and the search for their blocks in older bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/errors.hpp"
#include "update/blocks/block_index.hpp"
#include "update/blocks/block_search.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::random_bytes;
using testing::repeated;
using testing::TempDir;
using testing::write_text;

constexpr std::uint32_t BLOCK = 1024;

// Enough of everything for the tests' small files: a fault of the search, not its budget, shows.
const SearchBudget AMPLE{std::int64_t{1} << 40, std::chrono::hours(1)};
// No strong check may fail: a weak sum that collapses on some content is caught at once.
const SearchBudget NO_FALSE_MATCHES{0, std::chrono::hours(1)};

BlockIndex index_of(const std::string& bytes) {
  TempDir folder;
  write_text(folder.path() / "file", bytes);
  return build_block_index(folder.path() / "file", BLOCK);
}

// The bytes as the search reads them; a read outside them is a fault of the search.
ByteSource source_of(const std::string& bytes) {
  return {static_cast<std::int64_t>(bytes.size()),
          [&bytes](std::int64_t offset, unsigned char* into, std::size_t length) {
            if (offset < 0 || static_cast<std::size_t>(offset) + length > bytes.size()) {
              throw std::out_of_range("read outside the bytes");
            }
            std::memcpy(into, bytes.data() + offset, length);
          }};
}

// Every block found is where its bytes are, and the blocks the new file shares with the old one
// are found, wherever they moved to, on one thread or several.
TEST(BlockSearch, FindsTheBlocksTheOlderBytesHoldWhereverTheyMoved) {
  const std::string old = random_bytes(300 * BLOCK + 100, 1);
  struct Case {
    const char* what;
    std::string updated;
    std::size_t at_least_found;  // of the updated file's blocks
  };
  std::string changed = old;
  for (const std::size_t at : {5 * BLOCK + 7, 150 * BLOCK, 299 * BLOCK + 3}) {
    changed[at] = static_cast<char>(changed[at] ^ 0x55);
  }
  const std::string inserted = old.substr(0, 3 * BLOCK + 10) + random_bytes(777, 2) + old.substr(3 * BLOCK + 10);
  const std::string removed = old.substr(0, 40 * BLOCK + 1) + old.substr(41 * BLOCK + 500);
  const std::string doubled = old.substr(0, 10 * BLOCK) + old.substr(0, 10 * BLOCK) + old.substr(10 * BLOCK);
  const std::vector<Case> cases = {
      {"unchanged", old, 301},
      {"three bytes changed", changed, 301 - 3},
      {"bytes inserted near the start", inserted, 301 - 2},
      {"bytes removed", removed, 300 - 2},
      {"blocks repeated", doubled, 311},
      {"the old bytes as a small file's tail", old.substr(old.size() - 1500), 2},
      {"nothing in common", random_bytes(50 * BLOCK, 3), 0},
  };
  for (const Case& c : cases) {
    const BlockIndex index = index_of(c.updated);
    for (const unsigned threads : {1U, 3U}) {
      const auto found = find_blocks(index, source_of(old), threads, AMPLE);
      ASSERT_EQ(found.size(), index.block_count()) << c.what;
      std::size_t count = 0;
      for (std::size_t block = 0; block < found.size(); ++block) {
        if (found[block]) {
          ++count;
          const std::size_t length = index.block_length(block);
          EXPECT_EQ(old.substr(static_cast<std::size_t>(*found[block]), length),
                    c.updated.substr(static_cast<std::size_t>(index.block_offset(block)), length))
              << c.what << ", block " << block;
        }
      }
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
  damaged[6 * BLOCK + 1] = 'x';
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {file.substr(0, 3 * BLOCK), 3}, {file.substr(0, 3 * BLOCK + 200), 3}, {damaged, 6}, {file, 11},
  };
  for (const auto& [kept, blocks] : cases) {
    EXPECT_EQ(blocks_in_place(index, source_of(kept)), blocks) << kept.size();
  }
}

TEST(BlockIndexFormat, ReadsWhatItWritesAndRefusesWhatIsNoIndexOfTheFile) {
  const std::string file = random_bytes(5 * BLOCK + 1, 5);
  const BlockIndex index = index_of(file);
  const std::string bytes = serialize_block_index(index);
  EXPECT_EQ(bytes.size(), 20U + 6 * 16);
  const BlockIndex read = parse_block_index(bytes, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(read.block_size, BLOCK);
  EXPECT_EQ(read.weak, index.weak);
  EXPECT_EQ(read.strong, index.strong);
  EXPECT_EQ(read.block_length(5), 1U);

  std::string other_magic = bytes;
  other_magic[0] = 'X';
  std::string tiny_blocks = bytes;
  tiny_blocks[10] = 0;
  std::string first_version = bytes;
  first_version[7] = '1';
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"another format", other_magic},
      {"the first version of the format", first_version},
      {"blocks below 1 KiB", tiny_blocks},
      {"a block short", bytes.substr(0, bytes.size() - 16)},
      {"a block more", bytes + bytes.substr(20, 16)},
      {"cut in a block", bytes.substr(0, bytes.size() - 1)},
  };
  for (const auto& [what, text] : damaged) {
    EXPECT_THROW(parse_block_index(text, static_cast<std::int64_t>(file.size())), DataError) << what;
  }
  EXPECT_THROW(parse_block_index(bytes, static_cast<std::int64_t>(file.size()) + 1), DataError);
}

// Contents games are full of (padding, solid colour, silence, repeated records) must keep their
// weak sums apart at every block size, or every offset of them costs a strong digest.
TEST(RollingSum, KeepsRepeatedBytesAndShortPatternsApartAtEveryBlockSize) {
  for (const std::size_t block : {std::size_t{MIN_BLOCK_SIZE}, std::size_t{64} << 10, std::size_t{MAX_BLOCK_SIZE}}) {
    std::set<std::uint64_t> sums;
    std::size_t patterns = 0;
    const auto add = [&](std::string_view pattern) {
      const std::string bytes = repeated(pattern, block);
      sums.insert(weak_sum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      ++patterns;
    };
    // Every repeated byte, and a sample of two-byte patterns and four-byte colours (a block of
    // 8 MiB takes a while to sum).
    const unsigned step = block == MAX_BLOCK_SIZE ? 37 : 1;
    for (unsigned byte = 0; byte < 256; byte += step) {
      add(std::string(1, static_cast<char>(byte)));
    }
    const std::string colours = random_bytes(block == MAX_BLOCK_SIZE ? 40 : 800, 7);
    for (std::size_t at = 0; at + 4 <= colours.size(); at += 4) {
      add(std::string_view(colours).substr(at, 2));
      add(std::string_view(colours).substr(at, 4));
    }
    EXPECT_EQ(sums.size(), patterns) << "block size " << block;
  }
}

// The sum is the polynomial the published indexes hold, however it is taken, at any length (the
// last block of a file has any length).
TEST(RollingSum, IsThePolynomialOfTheBytes) {
  const std::string bytes = random_bytes(BLOCK + 3, 10);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, std::size_t{BLOCK}, std::size_t{BLOCK} + 3}) {
    std::uint64_t polynomial = 0;
    for (std::size_t i = 0; i < length; ++i) {
      polynomial = polynomial * 0x9E3779B97F4A7C15ULL + (data[i] + 31U);
    }
    EXPECT_EQ(weak_sum(data, length), polynomial) << length;
  }
}

// Rolling the sum along by a byte gives what summing the window afresh gives.
TEST(RollingSum, RollingAgreesWithSummingAfresh) {
  const std::string bytes = random_bytes(3 * BLOCK, 8) + repeated(std::string("\x00\xFF", 2), BLOCK);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const RollingSum sum(BLOCK);
  std::uint64_t value = sum.of(data);
  for (std::size_t offset = 0; offset + BLOCK < bytes.size(); ++offset) {
    ASSERT_EQ(value, weak_sum(data + offset, BLOCK)) << offset;
    value = sum.roll(value, data[offset], data[offset + BLOCK]);
  }
}

// On padding, solid colour and repeated records the search finds what is there without a single
// strong check that fails.
TEST(BlockSearch, FindsBlocksInRepeatedContentWithoutFalseMatches) {
  const std::size_t size = 64 * BLOCK;
  const std::string zeros(size, '\0');
  const std::string fill(size, '\xCC');
  const std::string colour = repeated("\x12\x80\xF0\xFF", size);
  const std::string two_byte = repeated("\x01\x02", size);
  const std::string record = random_bytes(BLOCK, 9);
  const std::string records = repeated(record, size);
  struct Case {
    const char* what;
    std::string old;
    std::string updated;
    std::size_t found;  // of the updated file's blocks
  };
  const auto with_block = [](std::string bytes, std::size_t block, const std::string& content) {
    return bytes.replace(block * BLOCK, BLOCK, content);
  };
  const std::vector<Case> cases = {
      {"all zeros, one block changed", zeros, with_block(zeros, 10, random_bytes(BLOCK, 10)), 63},
      {"one repeated byte, then zeros in front", fill, std::string(4 * BLOCK, '\0') + fill.substr(4 * BLOCK), 60},
      {"all zeros searched in one repeated byte", fill, zeros, 0},
      {"a repeated colour with another colour in one block", colour,
       with_block(colour, 5, repeated(std::string("\x00\x00\x00\xFF", 4), BLOCK)), 63},
      {"a two-byte pattern moved by a byte", two_byte, "\x02" + two_byte.substr(0, size - 1), 64},
      {"every block the same, one changed", records, with_block(records, 30, random_bytes(BLOCK, 11)), 63},
      {"zeros searched in random bytes", random_bytes(size, 12), zeros, 0},
  };
  for (const Case& c : cases) {
    const BlockIndex index = index_of(c.updated);
    for (const unsigned threads : {1U, 3U}) {
      std::vector<std::optional<std::int64_t>> found;
      ASSERT_NO_THROW(found = find_blocks(index, source_of(c.old), threads, NO_FALSE_MATCHES)) << c.what;
      std::size_t count = 0;
      for (std::size_t block = 0; block < found.size(); ++block) {
        if (found[block]) {
          ++count;
          EXPECT_EQ(c.old.substr(static_cast<std::size_t>(*found[block]), BLOCK),
                    c.updated.substr(static_cast<std::size_t>(index.block_offset(block)), BLOCK))
              << c.what << ", block " << block;
        }
      }
      EXPECT_EQ(count, c.found) << c.what << ", " << threads << " threads";
    }
  }
}

// A search that spends its budget, of failed strong checks or of time, gives up and says which.
TEST(BlockSearch, GivesUpWhenItsBudgetIsSpent) {
  const std::string old = random_bytes(2100 * BLOCK, 13);
  BlockIndex index = index_of(old);
  // A block whose weak sum matches the bytes but whose strong digest does not: a false match.
  index.strong[7][0] ^= 1;
  EXPECT_THROW(
      {
        try {
          find_blocks(index, source_of(old), 2, NO_FALSE_MATCHES);
        } catch (const SearchOverBudget& error) {
          EXPECT_STREQ(error.what(), "the search of the installed file found too many false matches");
          throw;
        }
      },
      SearchOverBudget);
  const BlockIndex elsewhere = index_of(random_bytes(40 * BLOCK, 14));
  EXPECT_THROW(
      {
        try {
          find_blocks(elsewhere, source_of(old), 1, {std::int64_t{1} << 40, std::chrono::seconds(-1)});
        } catch (const SearchOverBudget& error) {
          EXPECT_STREQ(error.what(), "the search of the installed file took too long");
          throw;
        }
      },
      SearchOverBudget);
}

// Bytes that end sooner than they said (a file that shrank while it was searched): the read's
// failure ends the search, on one thread or several.
TEST(BlockSearch, AReadThatFailsEndsTheSearch) {
  const std::string old = random_bytes(100 * BLOCK, 15);
  const BlockIndex index = index_of(old);
  ByteSource shrunk = source_of(old);
  shrunk.read = [&old](std::int64_t offset, unsigned char* into, std::size_t length) {
    if (static_cast<std::size_t>(offset) + length > old.size() / 2) {
      throw SystemError("Input/output error");
    }
    std::memcpy(into, old.data() + offset, length);
  };
  for (const unsigned threads : {1U, 3U}) {
    EXPECT_THROW(find_blocks(index, shrunk, threads, AMPLE), SystemError) << threads;
  }
}

}  // namespace
}  // namespace carrowind
