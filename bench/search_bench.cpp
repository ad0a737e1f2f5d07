// The block search on contents that defeat naive checksums (padding, solid colour, a two-byte
// pattern, one record repeated) and on bytes with nothing in common, at the smallest, the usual
// and the largest block size: its time against one SHA-256 pass over the searched bytes on the
// same threads, measured in the same run, and its peak memory above what it was given. The block
// sizes are the smallest, the one the publisher picks for a file of this size, the usual and the
// largest. Times are the best of three runs.
// Usage: search-bench [MiB searched, default 256]
#include <atomic>
#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "files/sha256.hpp"
#include "update/blocks/block_index.hpp"
#include "update/blocks/block_search.hpp"
#include "memory.hpp"
#include "support/random_bytes.hpp"

namespace {

using carrowind::BlockIndex;
using Clock = std::chrono::steady_clock;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t value = random();
    for (int i = 0; i < 8; ++i) {
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
  }
  return bytes;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Shared machines have slow spells of their own: each time is the best of this many runs.
constexpr int RUNS = 3;

// One SHA-256 pass over `bytes` in pieces of 1 MiB on `threads` threads: the limit.
double sha256_pass(const std::string& bytes, unsigned threads) {
  constexpr std::size_t PIECE = 1 << 20;
  double best = 0;
  for (int run = 0; run < RUNS; ++run) {
    std::atomic<std::size_t> next = 0;
    const auto start = Clock::now();
    carrowind::run_on_threads(threads, [&] {
      for (std::size_t at = next.fetch_add(PIECE); at < bytes.size(); at = next.fetch_add(PIECE)) {
        carrowind::sha256_bytes(std::string_view(bytes).substr(at, PIECE));
      }
    });
    const double took = seconds_since(start);
    best = run == 0 ? took : std::min(best, took);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "carrowind-search-bench";
  std::filesystem::create_directories(folder);
  struct Content {
    const char* what;
    std::string old;
  };
  const std::string record = random_bytes(64 << 10, 1);
  const std::vector<Content> contents = {
      {"all zeros", std::string(size, '\0')},
      {"one repeated byte", std::string(size, '\xCC')},
      {"a repeated 4-byte colour", carrowind::testing::repeated(std::string("\x12\x80\xF0\xFF", 4), size)},
      {"a 2-byte pattern", carrowind::testing::repeated(std::string("\x01\x02", 2), size)},
      {"every block the same", carrowind::testing::repeated(record, size)},
      {"nothing in common", random_bytes(size, 2)},
  };
  std::printf(
      "search-bench: %zu MiB searched on %u threads; time over one SHA-256 pass on as many threads "
      "(target <= 3), peak memory above the searched bytes (target < 64 MiB)\n",
      size >> 20, threads);
  for (const Content& content : contents) {
    // The new build: the same content with 64 KiB of other bytes in the middle and, for fills,
    // 64 KiB of zeros in front (a padded header grown); for random bytes, other random bytes.
    std::string updated = content.old;
    if (content.what == std::string("nothing in common")) {
      updated = random_bytes(size, 3);
    } else {
      updated.replace(size / 2, 64 << 10, random_bytes(64 << 10, 4));
      if (content.old[0] != '\0') {
        updated.replace(0, 64 << 10, std::string(64 << 10, '\0'));
      }
    }
    std::ofstream(folder / "new", std::ios::binary).write(updated.data(), static_cast<std::streamsize>(updated.size()));
    updated.clear();
    updated.shrink_to_fit();
    const double limit = sha256_pass(content.old, threads);
    for (const std::uint32_t block :
         {carrowind::MIN_BLOCK_SIZE, carrowind::automatic_block_size(static_cast<std::int64_t>(size)),
          std::uint32_t{64} << 10, carrowind::MAX_BLOCK_SIZE}) {
      // What earlier rounds freed goes back to the system, so that this round's peak is its own.
      malloc_trim(0);
      carrowind::bench::reset_peak();
      const long idle = carrowind::bench::status_kib("VmRSS");
      const auto start = Clock::now();
      const BlockIndex index = carrowind::build_block_index(folder / "new", block);
      const double indexing = seconds_since(start);
      const carrowind::ByteSource source{static_cast<std::int64_t>(content.old.size()),
                                         [&content](std::int64_t offset, unsigned char* into, std::size_t length) {
                                           std::memcpy(into, content.old.data() + offset, length);
                                         }};
      double search = 0;
      std::string outcome;
      for (int run = 0; run < RUNS; ++run) {
        const auto searched = Clock::now();
        std::size_t found = 0;
        try {
          for (const auto& offset :
               carrowind::find_blocks(index, source, threads, carrowind::default_search_budget(source.size))) {
            found += offset ? 1U : 0U;
          }
          outcome = std::to_string(found) + " of " + std::to_string(index.block_count()) + " blocks found";
        } catch (const carrowind::SearchOverBudget& error) {
          outcome = std::string("gave up: ") + error.what();
        }
        const double took = seconds_since(searched);
        search = run == 0 ? took : std::min(search, took);
      }
      std::printf(
          "  %-26s %7u-byte blocks: search %6.3f s, ratio %5.2f   peak %6.1f MiB   (%s; index built in %.2f s)\n",
          content.what, block, search, search / limit,
          static_cast<double>(carrowind::bench::status_kib("VmHWM") - idle) / 1024.0, outcome.c_str(), indexing);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
