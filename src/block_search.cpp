#include "block_search.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <utility>

namespace carrowind {
namespace {

// The searched bytes are handed out in stretches of offsets, a few per thread and at most this
// many, so that the threads end together however the matches fall; each thread holds one
// stretch and a block beyond it.
constexpr std::size_t MAX_STRETCH = std::size_t{8} << 20;

// The full-length blocks by weak sum, with a bit per weak sum's low bits in front: most offsets
// of changed bytes match no block, and the bit says so without a search.
class WeakTable {
 public:
  explicit WeakTable(const BlockIndex& index) : bits_(std::size_t{1} << FILTER_BITS) {
    for (std::size_t block = 0; block < index.block_count(); ++block) {
      if (index.block_length(block) == index.block_size) {
        entries_.emplace_back(index.weak[block], block);
        bits_[filter_slot(index.weak[block])] = true;
      }
    }
    std::sort(entries_.begin(), entries_.end());
  }

  // The blocks whose weak sum is `weak`, as a range of (weak, block) pairs.
  std::pair<const std::pair<std::uint32_t, std::size_t>*, const std::pair<std::uint32_t, std::size_t>*> find(
      std::uint32_t weak) const {
    if (!bits_[filter_slot(weak)]) {
      return {nullptr, nullptr};
    }
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), std::pair<std::uint32_t, std::size_t>(weak, 0));
    auto last = first;
    while (last != entries_.end() && last->first == weak) {
      ++last;
    }
    return {entries_.data() + (first - entries_.begin()), entries_.data() + (last - entries_.begin())};
  }

 private:
  static constexpr unsigned FILTER_BITS = 24;
  static std::size_t filter_slot(std::uint32_t weak) { return (weak ^ (weak >> FILTER_BITS)) & ((1U << FILTER_BITS) - 1); }

  std::vector<std::pair<std::uint32_t, std::size_t>> entries_;
  std::vector<bool> bits_;
};

using Found = std::vector<std::pair<std::size_t, std::int64_t>>;  // block, offset

// Searches the offsets from `first` to before `last` of bytes of which `stretch` holds those from
// `first` on, up to a block's length past `last` (or to the end, `size`).
void search_stretch(const BlockIndex& index, const WeakTable& table, const unsigned char* stretch,
                    std::size_t size, std::size_t first, std::size_t last, Found& found) {
  // Offsets count from the start of all bytes.
  const auto at = [&](std::size_t offset) { return stretch + (offset - first); };
  const std::size_t length = index.block_size;
  if (size < length) {
    return;
  }
  const std::size_t end = std::min(last, size - length + 1);
  std::size_t offset = first;
  RollingSum sum;
  bool rolled = false;
  // After a match the next block is most often the next one of the index, right behind it: that
  // is checked by its strong digest alone, without a weak sum of the bytes first.
  // (No block is expected at the start, nor after a mismatch: the index has no block NONE.)
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::size_t expected = NONE;
  while (offset < end) {
    if (expected < index.block_count() && index.block_length(expected) == length &&
        strong_sum(at(offset), length) == index.strong[expected]) {
      // Every block of the same bytes lies here (a file of repeated blocks lists them all).
      const auto [candidates, candidates_end] = table.find(index.weak[expected]);
      for (auto candidate = candidates; candidate != candidates_end; ++candidate) {
        if (index.strong[candidate->second] == index.strong[expected]) {
          found.emplace_back(candidate->second, static_cast<std::int64_t>(offset));
        }
      }
      ++expected;
      offset += length;
      rolled = false;
      continue;
    }
    expected = NONE;
    if (!rolled) {
      sum.reset(at(offset), length);
      rolled = true;
    }
    const auto [candidates, candidates_end] = table.find(sum.value());
    if (candidates != candidates_end) {
      const StrongSum strong = strong_sum(at(offset), length);
      bool matched = false;
      for (auto candidate = candidates; candidate != candidates_end; ++candidate) {
        if (index.strong[candidate->second] == strong) {
          found.emplace_back(candidate->second, static_cast<std::int64_t>(offset));
          expected = candidate->second + 1;
          matched = true;
        }
      }
      if (matched) {
        offset += length;
        rolled = false;
        continue;
      }
    }
    if (offset + length < size) {
      sum.roll(*at(offset), *at(offset + length));
    }
    ++offset;
  }
}

}  // namespace

std::vector<std::optional<std::int64_t>> find_blocks(const BlockIndex& index, const ByteSource& bytes,
                                                     unsigned threads, const ThreadStarter& start) {
  std::vector<std::optional<std::int64_t>> result(index.block_count());
  if (index.block_count() == 0 || bytes.size <= 0) {
    return result;
  }
  const auto size = static_cast<std::size_t>(bytes.size);
  const WeakTable table(index);
  const std::size_t stretch =
      std::max<std::size_t>(std::size_t{16} * index.block_size, std::min(MAX_STRETCH, size / (4 * std::max(threads, 1U))));
  const std::size_t stretches = (size + stretch - 1) / stretch;
  std::vector<Found> found(stretches);
  std::vector<std::exception_ptr> failures(stretches);
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    std::vector<unsigned char> buffer;
    for (std::size_t taken = next++; taken < stretches; taken = next++) {
      try {
        const std::size_t first = taken * stretch;
        const std::size_t last = std::min(size, first + stretch);
        buffer.resize(std::min(size, last + index.block_size) - first);
        bytes.read(static_cast<std::int64_t>(first), buffer.data(), buffer.size());
        search_stretch(index, table, buffer.data(), size, first, last, found[taken]);
      } catch (...) {
        failures[taken] = std::current_exception();
      }
    }
  };
  run_on_threads(std::min<unsigned>(threads, static_cast<unsigned>(stretches)), work, start);
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  for (const Found& in_stretch : found) {
    for (const auto& [block, offset] : in_stretch) {
      if (!result[block]) {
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
    for (const std::int64_t offset : {bytes.size - static_cast<std::int64_t>(tail), index.block_offset(last)}) {
      if (offset >= 0 && offset + static_cast<std::int64_t>(tail) <= bytes.size) {
        bytes.read(offset, buffer.data(), tail);
        if (strong_sum(buffer.data(), tail) == index.strong[last]) {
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
  std::size_t block = 0;
  while (block < index.block_count()) {
    const std::int64_t offset = index.block_offset(block);
    const std::size_t length = index.block_length(block);
    if (offset + static_cast<std::int64_t>(length) > bytes.size) {
      break;
    }
    bytes.read(offset, buffer.data(), length);
    if (strong_sum(buffer.data(), length) != index.strong[block]) {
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
