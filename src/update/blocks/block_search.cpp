#include "update/blocks/block_search.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

namespace carrowind {
namespace {

// The searched bytes are handed out in stretches of offsets, a few per thread, so that the
// threads end together however the matches fall; each thread holds one stretch and a block
// beyond it. A stretch of 1 MiB is still in the processor's cache when the search goes over
// what was just read into it; larger blocks get stretches of eight blocks, so that the block
// read beyond each, and the sum taken afresh at its start, add an eighth, up to 16 MiB: two of
// the largest blocks (8 MiB), which two threads still hold within MAX_HELD.
constexpr std::size_t MIN_STRETCH = std::size_t{1} << 20;
constexpr std::size_t MAX_STRETCH = std::size_t{16} << 20;
// What all threads hold at once, at most: with the largest blocks, fewer threads search.
constexpr std::size_t MAX_HELD = std::size_t{48} << 20;

// The clock and the other threads' failures are looked at as a stretch starts and once per this
// many offsets.
constexpr std::size_t CHECK_EVERY = std::size_t{1} << 20;

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The distinct contents among the index's full-length blocks, sorted by weak sum, with a filter
// in front: for each content two bits of one 64-bit word, the word and the bits chosen by three
// fields of the weak sum's upper bits. An offset of changed bytes is turned away by one load and
// a few single-step instructions (fixed shifts: variable ones take three steps on common
// processors), and at 64 bits a content about one in 500 gets through, against one in 32
// for a single bit per content in a filter of the same size. The filter is at most 512 KiB, so it
// stays in the processor's second-level cache. Then, where each value of fewer upper bits starts
// among the sorted contents, so that a weak sum that passes is found in one step instead of a
// binary search.
class Contents {
 public:
  struct Content {
    std::uint64_t weak;
    StrongSum strong;
    std::uint32_t first_block;  // the first block of the index with this content
  };

  explicit Contents(const BlockIndex& index) : content_of_block_(index.block_count(), NONE) {
    std::vector<std::uint32_t> blocks;
    for (std::size_t block = 0; block < index.block_count(); ++block) {
      if (index.block_length(block) == index.block_size) {
        blocks.push_back(static_cast<std::uint32_t>(block));
      }
    }
    const auto key = [&index](std::uint32_t block) { return std::tie(index.weak[block], index.strong[block]); };
    std::stable_sort(blocks.begin(), blocks.end(),
                     [&](std::uint32_t left, std::uint32_t right) { return key(left) < key(right); });
    for (const std::uint32_t block : blocks) {
      if (contents_.empty() || contents_.back().weak != index.weak[block] ||
          contents_.back().strong != index.strong[block]) {
        contents_.push_back({index.weak[block], index.strong[block], block});
      }
      content_of_block_[block] = static_cast<std::uint32_t>(contents_.size() - 1);
    }
    filter_.assign(std::size_t{1} << (bits_for(contents_.size() * 64, 12, 22) - 6), 0);
    filter_mask_ = filter_.size() - 1;
    for (const Content& content : contents_) {
      filter_[filter_word(content.weak)] |= filter_bits(content.weak);
    }
    start_shift_ = 64 - bits_for(contents_.size(), 1, 24);
    starts_.assign((std::size_t{1} << (64 - start_shift_)) + 1, 0);
    std::size_t content = 0;
    for (std::size_t value = 0; value + 1 < starts_.size(); ++value) {
      starts_[value] = static_cast<std::uint32_t>(content);
      while (content < contents_.size() && (contents_[content].weak >> start_shift_) == value) {
        ++content;
      }
    }
    starts_.back() = static_cast<std::uint32_t>(contents_.size());
  }

  std::size_t size() const { return contents_.size(); }
  const Content& operator[](std::uint32_t content) const { return contents_[content]; }
  std::uint32_t content_of_block(std::size_t block) const { return content_of_block_[block]; }

  // The content that follows `content` in the index, which is most often what follows its bytes.
  std::uint32_t next(std::uint32_t content) const {
    const std::size_t block = contents_[content].first_block + std::size_t{1};
    return block < content_of_block_.size() ? content_of_block_[block] : NONE;
  }

  bool may_hold(std::uint64_t weak) const {
    const std::uint64_t bits = filter_bits(weak);
    return (filter_[filter_word(weak)] & bits) == bits;
  }

  // The contents whose weak sum is `weak`, as a range of indexes.
  std::pair<std::uint32_t, std::uint32_t> find(std::uint64_t weak) const {
    const std::size_t value = weak >> start_shift_;
    std::uint32_t first = starts_[value];
    const std::uint32_t end = starts_[value + 1];
    while (first < end && contents_[first].weak < weak) {
      ++first;
    }
    std::uint32_t last = first;
    while (last < end && contents_[last].weak == weak) {
      ++last;
    }
    return {first, last};
  }

 private:
  // The filter's word for a weak sum: from its top 16 bits. Its two bits: from the 12 below.
  std::size_t filter_word(std::uint64_t weak) const { return (weak >> 48) & filter_mask_; }
  static std::uint64_t filter_bits(std::uint64_t weak) {
    return (std::uint64_t{1} << ((weak >> 42) & 63U)) | (std::uint64_t{1} << ((weak >> 36) & 63U));
  }

  // The number of bits that address about `slots` slots, from `least` to `most`.
  static unsigned bits_for(std::size_t slots, unsigned least, unsigned most) {
    unsigned bits = least;
    while (bits < most && (std::size_t{1} << bits) < slots) {
      ++bits;
    }
    return bits;
  }

  std::vector<Content> contents_;
  std::vector<std::uint32_t> content_of_block_;
  std::vector<std::uint64_t> filter_;
  std::size_t filter_mask_ = 0;
  std::vector<std::uint32_t> starts_;
  unsigned start_shift_ = 0;
};

// What the threads share: where each content was found (the lowest offset, so that the answer
// does not depend on which thread was quicker), what is left of the budget, and whether to stop.
struct Shared {
  Shared(std::size_t contents, const SearchBudget& budget)
      : found(contents),
        failed_check_bytes(budget.failed_check_bytes),
        deadline(std::chrono::steady_clock::now() + budget.time) {
    for (std::atomic<std::int64_t>& offset : found) {
      offset.store(NOT_FOUND, std::memory_order_relaxed);
    }
  }

  static constexpr std::int64_t NOT_FOUND = std::numeric_limits<std::int64_t>::max();

  void record(std::uint32_t content, std::int64_t offset) {
    std::atomic<std::int64_t>& slot = found[content];
    std::int64_t known = slot.load(std::memory_order_relaxed);
    while (offset < known && !slot.compare_exchange_weak(known, offset, std::memory_order_relaxed)) {
    }
  }

  void spend_failed_check(std::size_t bytes) {
    if (failed_check_bytes.fetch_sub(static_cast<std::int64_t>(bytes), std::memory_order_relaxed) <
        static_cast<std::int64_t>(bytes)) {
      throw SearchOverBudget("the search of the installed file found too many false matches");
    }
  }

  // Thrown where another thread's failure ends the search; that failure is the one reported.
  struct Stopped {};

  void check() const {
    if (stop) {
      throw Stopped();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw SearchOverBudget("the search of the installed file took too long");
    }
  }

  std::vector<std::atomic<std::int64_t>> found;
  std::atomic<std::int64_t> failed_check_bytes;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> stop = false;
};

// Searches the offsets from `first` to before `last` of bytes of which `stretch` holds those from
// `first` on, up to a block's length past `last` (or to the end, `size`).
void search_stretch(const Contents& contents, std::size_t length, const RollingSum& sum, const unsigned char* stretch,
                    std::size_t size, std::size_t first, std::size_t last, Shared& shared) {
  // Offsets count from the start of all bytes.
  const auto at = [&](std::size_t offset) { return stretch + (offset - first); };
  if (size < length) {
    return;
  }
  const std::size_t end = std::min(last, size - length + 1);
  StrongSums strong_sums;
  std::size_t offset = first;
  std::size_t next_check = first;
  bool rolled = false;
  std::uint64_t weak = 0;
  // After a match the next block of the index is most often right behind it: that is checked by
  // its strong digest alone, without a weak sum of the bytes first. Such a check that fails costs
  // at most one digest per match, so it is not counted against the budget.
  std::uint32_t expected = NONE;
  const auto matched = [&](std::uint32_t content) {
    shared.record(content, static_cast<std::int64_t>(offset));
    expected = contents.next(content);
    offset += length;
    rolled = false;
  };
  while (offset < end) {
    if (offset >= next_check) {
      shared.check();
      next_check = offset + CHECK_EVERY;
    }
    if (expected != NONE) {
      const std::uint32_t content = std::exchange(expected, NONE);
      if (strong_sums.of(at(offset), length) == contents[content].strong) {
        matched(content);
        continue;
      }
    }
    if (!rolled) {
      weak = sum.of(at(offset));
      rolled = true;
    }
    // Most offsets of changed bytes are turned away by the filter: they are rolled over in a loop
    // of their own, short enough to keep everything in registers.
    const std::size_t scan_end = std::min({end, next_check, size - length});
    if (offset < scan_end) {
      offset += sum.roll_until(weak, at(offset), scan_end - offset,
                               [&contents](std::uint64_t rolled_sum) { return contents.may_hold(rolled_sum); });
    }
    if (offset >= end) {
      break;
    }
    if (contents.may_hold(weak)) {
      const auto [candidate, candidates_end] = contents.find(weak);
      if (candidate != candidates_end) {
        const StrongSum strong = strong_sums.of(at(offset), length);
        std::uint32_t match = candidate;
        while (match != candidates_end && contents[match].strong != strong) {
          ++match;
        }
        if (match != candidates_end) {
          matched(match);
          continue;
        }
        shared.spend_failed_check(length);
      }
    }
    if (offset + length < size) {
      weak = sum.roll(weak, *at(offset), *at(offset + length));
    }
    ++offset;
  }
}

}  // namespace

SearchBudget default_search_budget(std::int64_t searched_bytes) {
  constexpr std::int64_t SLOW_DISK_BYTES_PER_SECOND = 20'000'000;
  return {searched_bytes / 4 + (std::int64_t{1} << 20),
          std::chrono::seconds(10 + searched_bytes / SLOW_DISK_BYTES_PER_SECOND)};
}

std::vector<std::optional<std::int64_t>> find_blocks(const BlockIndex& index, const ByteSource& bytes, unsigned threads,
                                                     const SearchBudget& budget, const ThreadStarter& start) {
  std::vector<std::optional<std::int64_t>> result(index.block_count());
  if (index.block_count() == 0 || bytes.size <= 0) {
    return result;
  }
  const auto size = static_cast<std::size_t>(bytes.size);
  const Contents contents(index);
  Shared shared(contents.size(), budget);
  const RollingSum sum(index.block_size);
  const std::size_t length = index.block_size;
  const std::size_t stretch =
      std::max(length, std::min(std::clamp(8 * length, MIN_STRETCH, MAX_STRETCH), size / (4 * std::max(threads, 1U))));
  const std::size_t stretches = (size + stretch - 1) / stretch;
  threads = std::min({threads, static_cast<unsigned>(stretches),
                      static_cast<unsigned>(std::max<std::size_t>(1, MAX_HELD / (stretch + length)))});
  std::exception_ptr failure;
  std::mutex failure_mutex;
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    std::vector<unsigned char> buffer;
    for (std::size_t taken = next++; taken < stretches && !shared.stop; taken = next++) {
      try {
        const std::size_t first = taken * stretch;
        const std::size_t last = std::min(size, first + stretch);
        buffer.resize(std::min(size, last + index.block_size) - first);
        bytes.read(static_cast<std::int64_t>(first), buffer.data(), buffer.size());
        search_stretch(contents, index.block_size, sum, buffer.data(), size, first, last, shared);
      } catch (const Shared::Stopped&) {
      } catch (...) {
        {
          const std::lock_guard lock(failure_mutex);
          if (!failure) {
            failure = std::current_exception();
          }
        }
        shared.stop = true;
      }
    }
  };
  run_on_threads(threads, work, start);
  if (failure) {
    std::rethrow_exception(failure);
  }
  for (std::size_t block = 0; block < index.block_count(); ++block) {
    const std::uint32_t content = contents.content_of_block(block);
    if (content != NONE) {
      const std::int64_t offset = shared.found[content].load(std::memory_order_relaxed);
      if (offset != Shared::NOT_FOUND) {
        result[block] = offset;
      }
    }
  }
  // A last block shorter than the others has no place in the rolling search: it is looked for at
  // the end of the bytes, where a file's tail usually stays, and at its own offset.
  const std::size_t last = index.block_count() - 1;
  const std::size_t tail = index.block_length(last);
  if (!result[last] && tail < index.block_size) {
    std::vector<unsigned char> buffer(tail);
    StrongSums strong_sums;
    for (const std::int64_t offset : {bytes.size - static_cast<std::int64_t>(tail), index.block_offset(last)}) {
      if (offset >= 0 && offset + static_cast<std::int64_t>(tail) <= bytes.size) {
        bytes.read(offset, buffer.data(), tail);
        if (strong_sums.of(buffer.data(), tail) == index.strong[last]) {
          result[last] = offset;
          break;
        }
      }
    }
  }
  return result;
}

std::size_t blocks_in_place(const BlockIndex& index, const ByteSource& bytes,
                            const std::function<void(std::string_view block)>& on_block) {
  std::vector<unsigned char> buffer(index.block_size);
  StrongSums strong_sums;
  std::size_t block = 0;
  while (block < index.block_count()) {
    const std::int64_t offset = index.block_offset(block);
    const std::size_t length = index.block_length(block);
    if (offset + static_cast<std::int64_t>(length) > bytes.size) {
      break;
    }
    bytes.read(offset, buffer.data(), length);
    if (strong_sums.of(buffer.data(), length) != index.strong[block]) {
      break;
    }
    if (on_block) {
      on_block(std::string_view(reinterpret_cast<const char*>(buffer.data()), length));
    }
    ++block;
  }
  return block;
}

}  // namespace carrowind
