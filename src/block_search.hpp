// Finding the blocks of an index in bytes the launcher already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "block_index.hpp"
#include "sha256.hpp"

namespace carrowind {

// Bytes to search, read where the search asks: `read` fills `length` bytes from `offset` or
// throws (OSError for a file). It is called from several threads at once.
struct ByteSource {
  std::int64_t size = 0;
  std::function<void(std::int64_t offset, unsigned char* into, std::size_t length)> read;
};

// For each block of `index`, an offset in `bytes` where its bytes lie, or nothing. The weak sum is
// rolled along every byte, so blocks are found wherever they moved to; a match counts only when
// the strong digest agrees too. The bytes are searched on up to `threads` threads, each reading
// a stretch of a few MiB at a time. Throws what `read` throws.
std::vector<std::optional<std::int64_t>> find_blocks(const BlockIndex& index, const ByteSource& bytes,
                                                     unsigned threads, const ThreadStarter& start = start_thread);

// How many blocks from the first on lie in `bytes` at their own offsets: what a broken transfer
// of the same file left. `on_block`, when given, receives each of them in order as it is read,
// so that the caller need not read them again.
std::size_t blocks_in_place(const BlockIndex& index, const ByteSource& bytes,
                            const std::function<void(std::string_view block)>& on_block = {});

}  // namespace carrowind
