#include "manifest_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/sha256.hpp"
#include "update/manifest_delta.hpp"

namespace carrowind::publish {
namespace {

// A text's lines, each with its line break (the last one perhaps without).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// Lines [old_first, old_first + removed) of the old text replaced by [new_first, new_first + added)
// of the new one.
struct Edit {
  std::size_t old_first;
  std::size_t removed;
  std::size_t new_first;
  std::size_t added;
};

// A patience diff: the lines that occur once in both texts, in the longest run in which they keep
// their order, are taken as unchanged, and the stretches between them are compared the same way.
// A manifest's paths and digests are such lines, so that every entry of both manifests is found in
// one pass, however many entries changed.
class PatienceDiff {
 public:
  PatienceDiff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {}

  std::vector<Edit> edits() {
    compare(0, a_.size(), 0, b_.size());
    return std::move(edits_);
  }

 private:
  void compare(std::size_t a_first, std::size_t a_end, std::size_t b_first, std::size_t b_end) {
    while (a_first < a_end && b_first < b_end && a_[a_first] == b_[b_first]) {
      ++a_first;
      ++b_first;
    }
    while (a_first < a_end && b_first < b_end && a_[a_end - 1] == b_[b_end - 1]) {
      --a_end;
      --b_end;
    }
    if (a_first == a_end && b_first == b_end) {
      return;
    }
    const std::vector<std::pair<std::size_t, std::size_t>> anchors = unique_in_order(a_first, a_end, b_first, b_end);
    if (anchors.empty()) {
      edits_.push_back({a_first, a_end - a_first, b_first, b_end - b_first});
      return;
    }
    for (const auto& [a_line, b_line] : anchors) {
      compare(a_first, a_line, b_first, b_line);
      a_first = a_line + 1;
      b_first = b_line + 1;
    }
    compare(a_first, a_end, b_first, b_end);
  }

  // The lines found once in each stretch, as (line in a, line in b), the longest run of them in
  // the order of both.
  std::vector<std::pair<std::size_t, std::size_t>> unique_in_order(std::size_t a_first, std::size_t a_end,
                                                                   std::size_t b_first, std::size_t b_end) const {
    struct Seen {
      std::size_t in_a = 0;
      std::size_t in_b = 0;
      std::size_t a_line = 0;
      std::size_t b_line = 0;
    };
    std::unordered_map<std::string_view, Seen> seen;
    seen.reserve(a_end - a_first + b_end - b_first);
    for (std::size_t i = a_first; i < a_end; ++i) {
      Seen& line = seen[a_[i]];
      ++line.in_a;
      line.a_line = i;
    }
    for (std::size_t j = b_first; j < b_end; ++j) {
      Seen& line = seen[b_[j]];
      ++line.in_b;
      line.b_line = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> common;
    for (std::size_t j = b_first; j < b_end; ++j) {
      const Seen& line = seen.at(b_[j]);
      if (line.in_a == 1 && line.in_b == 1) {
        common.emplace_back(line.a_line, j);
      }
    }
    // The longest run increasing in a, by patience sorting: each pile's top is the smallest line of
    // a that ends a run of its length, and each line remembers the top of the pile to its left.
    std::vector<std::size_t> tops;
    std::vector<std::size_t> before(common.size());
    for (std::size_t k = 0; k < common.size(); ++k) {
      const auto pile =
          std::lower_bound(tops.begin(), tops.end(), common[k].first,
                           [&](std::size_t top, std::size_t a_line) { return common[top].first < a_line; });
      before[k] = pile == tops.begin() ? common.size() : *(pile - 1);
      if (pile == tops.end()) {
        tops.push_back(k);
      } else {
        *pile = k;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> run;
    for (std::size_t k = tops.empty() ? common.size() : tops.back(); k != common.size(); k = before[k]) {
      run.push_back(common[k]);
    }
    std::reverse(run.begin(), run.end());
    return run;
  }

  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  std::vector<Edit> edits_;
};

// An edit's lines go on delta lines of at most this many bytes and lines each.
constexpr std::size_t EDIT_LINE_BYTES = std::size_t{64} << 10;
constexpr std::size_t EDIT_LINE_LINES = 256;

}  // namespace

std::optional<std::string> manifest_delta(std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> a = lines_of(old_text);
  const std::vector<std::string_view> b = lines_of(new_text);
  // A launcher reads no line longer than a delta's: a text of such lines is fetched whole.
  for (const std::vector<std::string_view>* lines : {&a, &b}) {
    if (std::any_of(lines->begin(), lines->end(),
                    [](std::string_view line) { return line.size() > MANIFEST_DELTA_LINE_BYTES / 2; })) {
      return std::nullopt;
    }
  }
  nlohmann::ordered_json header;
  header["format"] = MANIFEST_DELTA_FORMAT;
  header["from"] = {{"size", old_text.size()}, {"sha256", sha256_hex(old_text)}};
  std::string delta = header.dump() + "\n";
  try {
    for (const Edit& edit : PatienceDiff(a, b).edits()) {
      std::size_t at = edit.old_first;
      std::size_t removed = edit.removed;
      std::size_t next = edit.new_first;
      const std::size_t end = edit.new_first + edit.added;
      do {
        nlohmann::json line = nlohmann::json::array({at, removed});
        std::size_t bytes = 0;
        for (; next < end && line.size() < EDIT_LINE_LINES + 2 && bytes < EDIT_LINE_BYTES; ++next) {
          line.push_back(std::string(b[next]));
          bytes += b[next].size();
        }
        // A manifest's lines are its own bytes: a text that is not UTF-8 throws rather than change.
        delta += line.dump() + "\n";
        at += removed;
        removed = 0;
        if (delta.size() > new_text.size() / 2) {
          return std::nullopt;
        }
      } while (next < end);
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return delta;
}

}  // namespace carrowind::publish
