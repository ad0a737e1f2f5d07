// Finding the blocks of an index in bytes the launcher already has.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/threads.hpp"
#include "files/sha256.hpp"
#include "update/blocks/block_index.hpp"

namespace carrowind {

// Bytes to search, read where the search asks: `read` fills `length` bytes from `offset` or
// throws (SystemError for a file). It is called from several threads at once.
struct ByteSource {
  std::int64_t size = 0;
  std::function<void(std::int64_t offset, unsigned char* into, std::size_t length)> read;
};

// How much a search may spend before it gives up: the bytes of strong digests that do not
// confirm a weak match (each costs a block's digest and finds nothing), and the time.
struct SearchBudget {
  std::int64_t failed_check_bytes = 0;
  std::chrono::steady_clock::duration time{};
};

// A quarter of a digest pass over the searched bytes in failed checks, so that the whole search
// stays within about three passes (the rolling, the blocks found, the failures); and time for a
// disk that reads 20 MB/s, plus ten seconds.
SearchBudget default_search_budget(std::int64_t searched_bytes);

// The search spent its budget; says which part.
class SearchOverBudget : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// For each block of `index`, an offset in `bytes` where its bytes lie, or nothing. The weak sum is
// rolled along every byte, so blocks are found wherever they moved to; a match counts only when
// the strong digest agrees too. Blocks of the same content are looked for once, so memory grows
// with the index, not with the searched bytes, whatever they hold. The bytes are searched on up
// to `threads` threads, each reading a stretch of a few MiB at a time. Throws what `read` throws,
// and SearchOverBudget.
std::vector<std::optional<std::int64_t>> find_blocks(const BlockIndex& index, const ByteSource& bytes, unsigned threads,
                                                     const SearchBudget& budget,
                                                     const ThreadStarter& start = start_thread);

// How many blocks from the first on lie in `bytes` at their own offsets: what a broken transfer
// of the same file left. `on_block`, when given, receives each of them in order as it is read,
// so that the caller need not read them again.
std::size_t blocks_in_place(const BlockIndex& index, const ByteSource& bytes,
                            const std::function<void(std::string_view block)>& on_block = {});

}  // namespace carrowind
