#include "update/blocks/block_download.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "files/file_io.hpp"
#include "net/byte_ranges.hpp"
#include "net/download.hpp"
#include "os/file_reader.hpp"
#include "os/write_out.hpp"
#include "update/blocks/block_search.hpp"

namespace carrowind {
namespace {

// Blocks copied from the installed file are written at memory speed: every so many bytes the
// system is asked to start writing them out, so that the final rename does not wait for all.
constexpr std::int64_t WRITE_OUT_EVERY = std::int64_t{32} << 20;

// Installed files up to this size are searched on one thread, beside the other transfers' searches:
// the threads of a search of every core would cost more than they spare.
constexpr std::int64_t ONE_THREAD_SEARCH_BYTES = std::int64_t{1} << 20;

// Pieces of at most this size are written and handed to the digest at once, as downloads do.
constexpr std::size_t PIECE = std::size_t{256} << 10;

std::string_view bytes_of(const unsigned char* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

class PartWriter {
 public:
  explicit PartWriter(const ThreadStarter& start) : digest_(start) {}

  void hash_kept(std::string_view bytes) { digest_.update(bytes); }

  // Keeps the first `kept` bytes of `part` and writes on behind them.
  void open(const FileSpot& part, std::int64_t kept) {
    part_ = part.path();
    if (kept > 0) {
      output_ = open_for_appending(part);
      if (const std::error_code error = cut_file(output_.get(), kept)) {
        throw SystemError(os_error_text(error, part_));
      }
    } else {
      output_ = open_for_replacing(part, FileAccess::usual);
    }
  }

  void write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), output_.get()) != bytes.size()) {
      throw SystemError(os_error_text({errno, std::generic_category()}, part_));
    }
    digest_.update(bytes);
    written_ += static_cast<std::int64_t>(bytes.size());
    if (written_ - written_out_ >= WRITE_OUT_EVERY) {
      start_writing_out(output_.get());
      written_out_ = written_;
    }
  }

  std::string finish() {
    errno = 0;
    if (std::fclose(output_.release()) != 0) {
      throw SystemError(os_error_text({errno, std::generic_category()}, part_));
    }
    return digest_.hex_digest();
  }

 private:
  std::filesystem::path part_;
  BackgroundSha256 digest_;
  FileHandle output_;
  std::int64_t written_ = 0;
  std::int64_t written_out_ = 0;
};

// The file at `path` for reading, or nothing when there is none to read.
std::optional<FileReader> reader_of(const FileSpot& path) {
  try {
    return std::optional<FileReader>(std::in_place, path);
  } catch (const SystemError&) {
    return std::nullopt;
  }
}

ByteSource source_of(const FileReader& reader) {
  return {reader.size(), [&reader](std::int64_t offset, unsigned char* into, std::size_t length) {
            reader.read_at(offset, into, length);
          }};
}

// Neighbouring missing blocks, fetched as one range: blocks `first` to before `end`.
struct Run {
  std::size_t first;
  std::size_t end;
};

std::int64_t first_byte(const BlockIndex& index, const Run& run) { return index.block_offset(run.first); }
std::int64_t last_byte(const BlockIndex& index, const Run& run) {
  return index.block_offset(run.end - 1) + static_cast<std::int64_t>(index.block_length(run.end - 1)) - 1;
}

// At most this many ranges go in one request; servers limit them (Apache to 200 by default).
constexpr std::size_t MAX_RANGES_PER_REQUEST = 64;
// The blocks copied from the installed file between two ranges of one answer are copied while
// the host waits: a request covers no more of them than a slow disk copies well within the wait
// for data the transfer allows.
constexpr std::int64_t MAX_COPIED_PER_REQUEST = std::int64_t{256} << 20;

// A host that answers a request for several ranges with anything but their parts: it may still
// serve one range per request.
struct RangesRefused {};

// Writes the blocks of one run as its bytes arrive, checking each against the index.
class RunReceiver {
 public:
  RunReceiver(const BlockIndex& index, PartWriter& writer) : index_(index), writer_(writer) {}

  void start(const Run& run) {
    run_ = run;
    current_ = run.first;
    current_done_ = 0;
    sum_.emplace();
  }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (current_ >= run_.end) {
        throw BlocksUnusable("the host sent more than the range asked for");
      }
      const std::size_t length = index_.block_length(current_);
      const std::string_view in_block = bytes.substr(0, length - current_done_);
      writer_.write(in_block);
      sum_->update(in_block);
      current_done_ += in_block.size();
      bytes.remove_prefix(in_block.size());
      if (current_done_ == length) {
        if (sum_->finish() != index_.strong[current_]) {
          throw BlocksUnusable("a block did not match its index");
        }
        sum_.emplace();
        current_done_ = 0;
        ++current_;
      }
    }
  }

  // The first block not written yet.
  std::size_t next_block() const { return current_; }

  void check_complete() const {
    if (current_ != run_.end) {
      throw BlocksUnusable("the host sent less than the range asked for");
    }
  }

 private:
  const BlockIndex& index_;
  PartWriter& writer_;
  Run run_{0, 0};
  std::size_t current_ = 0;
  std::size_t current_done_ = 0;
  std::optional<StrongSumBuilder> sum_;
};

}  // namespace

BlockTransfer download_blocks(HttpClient& http, const std::string& url, HttpTimeLimit limit, const BlockIndex& index,
                              const std::filesystem::path& installed, const FileSpot& part,
                              const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                              unsigned threads, std::mutex& searches, std::int64_t most_fetched,
                              const ThreadStarter& start) {
  BlockTransfer transfer;
  std::int64_t done = 0;
  // As often as a download reports, once per 256 KiB, however small the blocks.
  std::int64_t reported = -1;
  const auto report = [&] {
    if (progress && (reported < 0 || done - reported >= static_cast<std::int64_t>(PIECE) || done == index.file_size)) {
      progress(done, index.file_size);
      reported = done;
    }
  };

  // What a broken transfer left counts where it lies, block by block as the index says, and goes
  // to the digest as it is checked; the part file is closed before it is cut to those blocks and
  // written on.
  PartWriter writer(start);
  std::size_t block = 0;
  if (const std::optional<FileReader> kept = reader_of(part); kept && kept->has_one_name()) {
    block = blocks_in_place(index, source_of(*kept), [&](std::string_view bytes) { writer.hash_kept(bytes); });
  }
  done = block < index.block_count() ? index.block_offset(block) : index.file_size;
  writer.open(part, done);
  transfer.reused = done;
  report();

  std::vector<unsigned char> buffer(PIECE);
  const std::optional<FileReader> old = reader_of(installed);
  // The installed file may shrink or fail while it is read (another program rewrites it, a disk
  // error): what it was to give is then fetched whole.
  const auto read_old = [&](std::int64_t offset, unsigned char* into, std::size_t length) {
    try {
      old->read_at(offset, into, length);
    } catch (const SystemError&) {
      throw BlocksUnusable("the installed file could not be read");
    }
  };
  std::vector<std::optional<std::int64_t>> found(index.block_count());
  if (old) {
    // A search of a small file runs on one thread, beside the others.
    std::unique_lock turn(searches, std::defer_lock);
    if (old->size() > ONE_THREAD_SEARCH_BYTES) {
      turn.lock();
    }
    try {
      found = find_blocks(index, {old->size(), read_old}, old->size() > ONE_THREAD_SEARCH_BYTES ? threads : 1,
                          default_search_budget(old->size()), start);
    } catch (const SearchOverBudget& error) {
      throw BlocksUnusable(error.what());
    }
  }

  // Writes the blocks the installed file holds, from the next one to write up to before `up_to`.
  const auto copy_found_until = [&](std::size_t up_to) {
    for (; block < up_to; ++block) {
      const std::int64_t at = found[block].value();
      const std::size_t length = index.block_length(block);
      for (std::size_t offset = 0; offset < length; offset += PIECE) {
        const std::size_t count = std::min(PIECE, length - offset);
        read_old(at + static_cast<std::int64_t>(offset), buffer.data(), count);
        writer.write(bytes_of(buffer.data(), count));
      }
      done += static_cast<std::int64_t>(length);
      transfer.reused += static_cast<std::int64_t>(length);
      report();
    }
  };

  // The runs of missing blocks, each fetched as one range.
  std::vector<Run> runs;
  for (std::size_t first = block; first < index.block_count();) {
    if (found[first]) {
      ++first;
      continue;
    }
    std::size_t end = first;
    while (end < index.block_count() && !found[end]) {
      ++end;
    }
    runs.push_back({first, end});
    first = end;
  }
  // What the runs cost as the host sends them: their bytes, a part of an answer each, and the
  // answers that carry them.
  std::int64_t cost = ANSWER_OVERHEAD_BYTES *
                      static_cast<std::int64_t>((runs.size() + MAX_RANGES_PER_REQUEST - 1) / MAX_RANGES_PER_REQUEST);
  for (const Run& run : runs) {
    cost += last_byte(index, run) - first_byte(index, run) + 1 + RANGE_PART_OVERHEAD_BYTES;
  }
  if (!runs.empty() && cost >= most_fetched) {
    throw BlocksDearer("its blocks would cost more than the whole file");
  }

  // Several ranges go in one request, saving a round trip each, until the host shows it does not
  // serve them so.
  bool several = true;
  for (std::size_t next = 0; next < runs.size();) {
    std::size_t batch_end = next + 1;
    if (several) {
      while (batch_end < runs.size() && batch_end - next < MAX_RANGES_PER_REQUEST &&
             index.block_offset(runs[batch_end].first) - index.block_offset(runs[next].end) <= MAX_COPIED_PER_REQUEST) {
        ++batch_end;
      }
    }
    copy_found_until(runs[next].first);
    std::string ranges;
    for (std::size_t run = next; run < batch_end; ++run) {
      if (!ranges.empty()) {
        ranges += ',';
      }
      ranges += std::to_string(first_byte(index, runs[run]));
      ranges += '-';
      ranges += std::to_string(last_byte(index, runs[run]));
    }
    std::size_t run = next;  // the run being received
    RunReceiver receiver(index, writer);
    const auto start_run = [&](const std::string& content_range) {
      if (run > next) {
        receiver.check_complete();
      }
      if (run >= batch_end || !is_content_range(content_range, first_byte(index, runs[run]),
                                                last_byte(index, runs[run]), index.file_size)) {
        throw BlocksUnusable("the host did not send the range asked for");
      }
      copy_found_until(runs[run].first);
      receiver.start(runs[run]);
      ++run;
    };
    const auto receive = [&](std::string_view bytes) {
      receiver.write(bytes);
      done += static_cast<std::int64_t>(bytes.size());
      transfer.fetched += static_cast<std::int64_t>(bytes.size());
      block = receiver.next_block();
      report();
    };
    std::optional<ByteRangesReader> parts;
    try {
      http.get_stream(
          url, limit,
          [&](const HttpResponseHead& head) {
            if (head.status != 206 && batch_end - next > 1) {
              throw RangesRefused();
            }
            if (head.status != 206) {
              throw BlocksUnusable("the host did not send the range asked for");
            }
            if (batch_end - next == 1) {
              start_run(head.header("content-range").value_or(""));
              return;
            }
            const std::optional<std::string> boundary = byteranges_boundary(head.header("content-type").value_or(""));
            if (!boundary) {
              throw RangesRefused();
            }
            parts.emplace(*boundary, start_run, receive);
          },
          [&](std::string_view piece) {
            if (parts) {
              parts->feed(piece);
            } else {
              receive(piece);
            }
          },
          ranges);
      if (parts) {
        parts->finish();
      }
    } catch (const RangesRefused&) {
      several = false;
      continue;
    } catch (const HttpStatusError&) {
      if (batch_end - next > 1) {
        several = false;
        continue;
      }
      throw BlocksUnusable("the host refused the range");
    } catch (const DataError& error) {
      throw BlocksUnusable(error.what());
    }
    if (run != batch_end) {
      throw BlocksUnusable("the host sent fewer ranges than asked for");
    }
    receiver.check_complete();
    next = batch_end;
  }
  copy_found_until(index.block_count());
  transfer.sha256 = writer.finish();
  return transfer;
}

}  // namespace carrowind
