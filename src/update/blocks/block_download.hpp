// Fetching a file in blocks: the blocks of its index that the installed file (or an earlier,
// broken transfer) already holds are copied from there, the others fetched with range requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string>

#include "base/errors.hpp"
#include "base/threads.hpp"
#include "files/sha256.hpp"
#include "net/http.hpp"
#include "os/held_folder.hpp"
#include "update/blocks/block_index.hpp"

namespace carrowind {

// The blocks cannot be had as the index says: the host did not serve the ranges as asked (a whole
// body, another range, a refusal) or served a block that is not the index's, or the installed file
// could not be searched (it shrank or could not be read, or the search went over its budget). The
// file is to be fetched whole instead.
class BlocksUnusable : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The blocks to fetch would cost more bytes than the whole file.
class BlocksDearer : public BlocksUnusable {
 public:
  using BlocksUnusable::BlocksUnusable;
};

// What an answer's status line and headers take, and a part of an answer of several ranges
// beside its bytes: what the blocks of a file cost besides themselves.
inline constexpr std::int64_t ANSWER_OVERHEAD_BYTES = 300;
inline constexpr std::int64_t RANGE_PART_OVERHEAD_BYTES = 100;

struct BlockTransfer {
  // The SHA-256 of the file as written, 64 lower-case hexadecimal digits.
  std::string sha256;
  std::int64_t fetched = 0;
  std::int64_t reused = 0;
};

// Writes the file `index` describes into `part`: first the blocks a broken transfer left there
// at their own places, then block after block from `installed` where the search finds it there,
// else from `url` (neighbouring blocks in one range request). Every fetched block is checked
// against the index as it arrives. `progress` gets the bytes written and the file's size.
// The search of an installed file of more than 1 MiB runs on up to `threads` threads while it holds
// `searches`, which transfers side by side share so that one search at a time takes the cores and
// its memory; a smaller one runs on one thread, beside them.
// Blocks whose ranges would come to `most_fetched` bytes or more (ranges and answers counted as the
// host sends them) are not fetched: BlocksDearer, before any range is asked for.
// Throws BlocksUnusable, the client's errors for a broken transfer, or SystemError; the part file
// then holds verified blocks only up to where it broke.
BlockTransfer download_blocks(HttpClient& http, const std::string& url, HttpTimeLimit limit, const BlockIndex& index,
                              const std::filesystem::path& installed, const FileSpot& part,
                              const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                              unsigned threads, std::mutex& searches,
                              std::int64_t most_fetched = std::numeric_limits<std::int64_t>::max(),
                              const ThreadStarter& start = start_thread);

}  // namespace carrowind
