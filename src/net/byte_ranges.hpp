// Reading an answer to a request for several ranges of a file: a "multipart/byteranges" body,
// one part per range, each with its own Content-Range header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace carrowind {

// A Content-Range header: "bytes first-last/total", the total "*" when the host does not say.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;
};

// The range the header names, or nothing when it names none (its last byte before its first).
std::optional<ContentRange> parse_content_range(std::string_view header);

// Whether a Content-Range header says the body is bytes `first` to `last` of a file of `total`
// bytes ("bytes 1000-1999/2000"; a total of "*" means the host does not say).
bool is_content_range(std::string_view header, std::int64_t first, std::int64_t last, std::int64_t total);

// The boundary named by a Content-Type of "multipart/byteranges; boundary=..." (quoted or not),
// or nothing for any other type.
std::optional<std::string> byteranges_boundary(std::string_view content_type);

// Takes the body in pieces as they arrive and hands on each part's Content-Range, then its bytes, without
// holding more than a part's headers. Throws DataError for a body that is not such an answer: a
// part without a Content-Range, headers without end, bytes after the last part's end, or a body
// that stops before its closing boundary (see finish()).
class ByteRangesReader {
 public:
  using PartStart = std::function<void(const std::string& content_range)>;
  using PartBytes = std::function<void(std::string_view bytes)>;

  ByteRangesReader(std::string boundary, PartStart on_part, PartBytes on_bytes);

  void feed(std::string_view piece);
  // Throws DataError unless the closing boundary has arrived.
  void finish() const;

 private:
  enum class State { delimiter, after_delimiter, headers, bytes, done };
  void start_part(std::string_view headers);

  std::string delimiter_;
  PartStart on_part_;
  PartBytes on_bytes_;
  State state_ = State::delimiter;
  std::string buffer_;
  std::int64_t remaining_ = 0;
};

}  // namespace carrowind
