/*
 * Builds a file at `part` in block order from what an earlier transfer left there, blocks found in
 * the installed file, and ranges fetched over HTTP. download_blocks walks the index with one block
 * counter, while PartWriter appends the bytes and feeds them to a running SHA-256. The digest is
 * right only if hash_kept, open, write and finish are called in that order. A reply that does not
 * fit the range or the index ends in BlocksNotServed.
 */
#include "block_download.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "block_search.hpp"
#include "download.hpp"
#include "file_io.hpp"
#include "os/mapped_file.hpp"

namespace carrowind {
namespace {

// Pieces of at most this size are written and handed to the digest at once, as downloads do.
constexpr std::size_t PIECE = std::size_t{256} << 10;

std::string_view bytes_of(const unsigned char* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Ties the file to its digest, so that bytes written are also hashed; hash_kept serves bytes that
// are already on disk.
class PartWriter {
 public:
  explicit PartWriter(const ThreadStarter& start) : digest_(start) {}

  void hash_kept(std::string_view bytes) { digest_.update(bytes); }

  // Keeps the first `kept` bytes of `part` and writes on behind them.
  void open(const std::filesystem::path& part, std::int64_t kept) {
    part_ = part;
    if (kept > 0) {
      std::error_code error;
      std::filesystem::resize_file(part, static_cast<std::uintmax_t>(kept), error);
      if (error) {
        throw OSError(os_error_text(error, part));
      }
    }
    // Append mode continues behind the kept bytes, while "wb" empties a leftover file of which
    // nothing counts.
    output_ = open_file(part, kept > 0 ? "ab" : "wb");
  }

  void write(std::string_view bytes) {
    // errno is cleared first so that a failure which does not set it is not reported with an older
    // call's code.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), output_.get()) != bytes.size()) {
      throw OSError(os_error_text({errno, std::generic_category()}, part_));
    }
    digest_.update(bytes);
  }

  std::string finish() {
    errno = 0;
    // Closing writes out what stdio still buffers, so a full disk may first show up here.
    if (std::fclose(output_.release()) != 0) {
      throw OSError(os_error_text({errno, std::generic_category()}, part_));
    }
    return digest_.hex_digest();
  }

 private:
  std::filesystem::path part_;
  BackgroundSha256 digest_;
  FileHandle output_;
};

}  // namespace

BlockTransfer download_blocks(HttpClient& http, const std::string& url, HttpTimeLimit limit,
                              const BlockIndex& index, const std::filesystem::path& installed,
                              const std::filesystem::path& part,
                              const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                              unsigned threads, const ThreadStarter& start) {
  BlockTransfer transfer;
  std::int64_t done = 0;
  const auto report = [&] {
    if (progress) {
      progress(done, index.file_size);
    }
  };

  // What a broken transfer left counts where it lies, block by block as the index says. Its bytes
  // go to the digest first; the mapping ends before the file is cut, as Windows does not cut a
  // file that is mapped.
  PartWriter writer(start);
  std::size_t block = 0;
  {
    std::error_code error;
    std::optional<MappedFile> kept;
    if (std::filesystem::is_regular_file(part, error)) {
      kept.emplace(part);
    }
    if (kept && kept->valid()) {
      block = blocks_in_place(index, kept->data(), kept->size());
    }
    // With three blocks in place, block is 3 and done is where the fourth starts, so later bytes
    // are cut off. Past the last block the file size serves as the end.
    done = block < index.block_count() ? index.block_offset(block) : index.file_size;
    for (std::int64_t offset = 0; offset < done; offset += static_cast<std::int64_t>(PIECE)) {
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(PIECE, done - offset));
      writer.hash_kept(bytes_of(kept->data() + offset, length));
    }
  }
  writer.open(part, done);
  transfer.reused = done;
  report();

  const MappedFile old(installed);
  const std::vector<std::optional<std::int64_t>> found =
      old.valid() ? find_blocks(index, old.data(), old.size(), threads, start)
                  : std::vector<std::optional<std::int64_t>>(index.block_count());

  while (block < index.block_count()) {
    if (const std::optional<std::int64_t> at = found[block]) {
      const std::size_t length = index.block_length(block);
      for (std::size_t offset = 0; offset < length; offset += PIECE) {
        writer.write(bytes_of(old.data() + *at + offset, std::min(PIECE, length - offset)));
      }
      done += static_cast<std::int64_t>(length);
      transfer.reused += static_cast<std::int64_t>(length);
      report();
      ++block;
      continue;
    }
    // The blocks missing here, up to the next one found, come in one range.
    std::size_t end = block;
    // found[block] is empty here, so end moves on at least one block and end - 1 below is a valid
    // index.
    while (end < index.block_count() && !found[end]) {
      ++end;
    }
    const std::int64_t first = index.block_offset(block);
    // HTTP ranges include their last byte. With blocks of 4 bytes and a file of 14, missing blocks
    // 2 and 3 give 8 for first and 12 + 2 - 1 = 13 for last.
    const std::int64_t last = index.block_offset(end - 1) + static_cast<std::int64_t>(index.block_length(end - 1)) - 1;
    std::size_t current = block;
    std::size_t current_done = 0;
    std::optional<StrongSumBuilder> current_sum(std::in_place);
    try {
      http.get_stream(
          url, limit,
          [&](const HttpResponseHead& head) {
            const std::optional<std::string> range = head.header("content-range");
            // A 200 reply with the whole file must not pass: its bytes would be appended as if
            // they began at `first`.
            if (head.status != 206 || !range || !is_content_range(*range, first, last, index.file_size)) {
              throw BlocksNotServed("the host did not send the range asked for");
            }
          },
          [&](std::string_view piece) {
            while (!piece.empty()) {
              if (current >= end) {
                throw BlocksNotServed("the host sent more than the range asked for");
              }
              const std::size_t length = index.block_length(current);
              // A piece may end inside a block or span several, so substr takes no more than the
              // current block still lacks; current_done and current_sum carry over to the next
              // piece.
              const std::string_view part_of_block = piece.substr(0, length - current_done);
              writer.write(part_of_block);
              current_sum->update(part_of_block);
              current_done += part_of_block.size();
              piece.remove_prefix(part_of_block.size());
              done += static_cast<std::int64_t>(part_of_block.size());
              transfer.fetched += static_cast<std::int64_t>(part_of_block.size());
              if (current_done == length) {
                // The block's bytes were written before its sum is known, so after a mismatch the
                // next call's blocks_in_place has to judge them again.
                if (current_sum->finish() != index.strong[current]) {
                  throw BlocksNotServed("a block did not match its index");
                }
                current_sum.emplace();
                current_done = 0;
                ++current;
              }
            }
            report();
          },
          std::to_string(first) + "-" + std::to_string(last));
    } catch (const HttpStatusError&) {
      throw BlocksNotServed("the host refused the range");
    }
    // A block left half filled counts as missing too, since current moves on after a full one.
    if (current != end) {
      throw BlocksNotServed("the host sent less than the range asked for");
    }
    block = end;
  }
  transfer.sha256 = writer.finish();
  return transfer;
}

}  // namespace carrowind
