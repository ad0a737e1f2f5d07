// Finding the blocks of an index in bytes the launcher already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "block_index.hpp"
#include "sha256.hpp"

namespace carrowind {

// For each block of `index`, an offset in `data` where its bytes lie, or nothing. The weak sum is
// rolled along every byte, so blocks are found wherever they moved to; a match counts only when
// the strong digest agrees too. The bytes are searched on up to `threads` threads, each taking
// its share of the offsets.
std::vector<std::optional<std::int64_t>> find_blocks(const BlockIndex& index, const unsigned char* data,
                                                     std::size_t size, unsigned threads,
                                                     const ThreadStarter& start = start_thread);

// How many blocks from the first on lie in `data` at their own offsets: what a broken transfer
// of the same file left.
std::size_t blocks_in_place(const BlockIndex& index, const unsigned char* data, std::size_t size);

}  // namespace carrowind
