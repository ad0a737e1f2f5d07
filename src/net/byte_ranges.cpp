/*
 * Reads the headers of a ranges answer and splits its multipart body into parts. ByteRangesReader
 * is a state machine whose state and buffer outlast each feed() call, so a boundary or header may
 * be cut anywhere between two pieces. It looks for a delimiter, skips the rest of that line,
 * collects the headers, and then passes on as many bytes as Content-Range announced before looking
 * for the next delimiter. Call finish() after the last piece, because feed() cannot tell that a
 * body has stopped early.
 */
#include "net/byte_ranges.hpp"

#include <algorithm>
#include <utility>

#include "base/errors.hpp"
#include "base/text.hpp"

namespace carrowind {
namespace {

// A part's headers and what may stand between parts are a few lines; more is not such an answer.
constexpr std::size_t MAX_BUFFERED = 64 << 10;

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view header) {
  header = trim(header);
  const std::size_t dash = header.find('-');
  const std::size_t slash = header.find('/');
  // The order check keeps the length slash - dash - 1 below from wrapping around. In "bytes
  // 1000-1999/2000" the dash is at 10 and the slash at 15, so the numbers are cut out as 4
  // characters from 6 and 4 from 11.
  if (!header.starts_with("bytes ") || dash == std::string_view::npos || slash == std::string_view::npos ||
      dash > slash) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> first = parse_whole_number(header.substr(6, dash - 6));
  const std::optional<std::int64_t> last = parse_whole_number(header.substr(dash + 1, slash - dash - 1));
  const std::string_view total = header.substr(slash + 1);
  const std::optional<std::int64_t> size = total == "*" ? std::nullopt : parse_whole_number(total);
  // An unknown total is fine, an unreadable one is not. A range of one byte, such as 5-5, passes.
  if (!first || !last || *last < *first || (total != "*" && !size)) {
    return std::nullopt;
  }
  return ContentRange{*first, *last, size};
}

bool is_content_range(std::string_view header, std::int64_t first, std::int64_t last, std::int64_t total) {
  const std::optional<ContentRange> range = parse_content_range(header);
  return range && range->first == first && range->last == last && (!range->total || *range->total == total);
}

std::optional<std::string> byteranges_boundary(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  // Only the type and the parameter name are compared without regard to case; the boundary itself
  // keeps its case, as it must match the body exactly.
  if (ascii_lower(trim(content_type.substr(0, semicolon))) != "multipart/byteranges" ||
      semicolon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view parameters = content_type.substr(semicolon + 1);
  while (!parameters.empty()) {
    const std::size_t end = std::min(parameters.find(';'), parameters.size());
    const std::string_view parameter = trim(parameters.substr(0, end));
    // Clamped because the last parameter has no semicolon after it, and removing more than is left
    // would be undefined.
    parameters.remove_prefix(std::min(end + 1, parameters.size()));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || ascii_lower(trim(parameter.substr(0, equals))) != "boundary") {
      continue;
    }
    std::string_view value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // An empty boundary would leave "--" as the delimiter, which could match almost anywhere; 70
    // characters is the most MIME allows.
    if (value.empty() || value.size() > 70) {
      return std::nullopt;
    }
    return std::string(value);
  }
  return std::nullopt;
}

ByteRangesReader::ByteRangesReader(std::string boundary, PartStart on_part, PartBytes on_bytes)
    : delimiter_("--" + std::move(boundary)), on_part_(std::move(on_part)), on_bytes_(std::move(on_bytes)) {}

void ByteRangesReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    if (state_ == State::bytes) {
      // Part bytes are counted, not searched, so file content that looks like the delimiter does
      // no harm. With 1000 bytes remaining and a piece of 1500, 1000 go to the callback and 500 to
      // the delimiter search.
      const auto length =
          static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(piece.size())));
      on_bytes_(piece.substr(0, length));
      piece.remove_prefix(length);
      remaining_ -= static_cast<std::int64_t>(length);
      if (remaining_ == 0) {
        state_ = State::delimiter;
      }
      continue;
    }
    if (state_ == State::done) {
      return;  // the epilogue, which means nothing
    }
    // Leaves room for one byte over the limit, which is how the check at the end of the loop
    // notices an overlong buffer.
    const std::size_t taken = std::min(piece.size(), MAX_BUFFERED + 1 - buffer_.size());
    buffer_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    // Repeats because one piece can complete several steps, such as a delimiter, its line end and
    // the headers.
    for (bool progressed = true; progressed && state_ != State::bytes && state_ != State::done;) {
      progressed = false;
      if (state_ == State::delimiter) {
        if (const std::size_t at = buffer_.find(delimiter_); at != std::string::npos) {
          // Also drops what stood before the delimiter, such as the line break that closes the
          // previous part.
          buffer_.erase(0, at + delimiter_.size());
          state_ = State::after_delimiter;
          progressed = true;
        }
      } else if (state_ == State::after_delimiter && buffer_.size() >= 2) {
        // Two bytes are needed to tell the closing delimiter, which ends in "--", from one that
        // opens a part.
        if (buffer_.starts_with("--")) {
          state_ = State::done;
        } else if (const std::size_t line_end = buffer_.find("\r\n"); line_end != std::string::npos) {
          buffer_.erase(0, line_end + 2);
          state_ = State::headers;
          progressed = true;
        }
      } else if (state_ == State::headers) {
        if (const std::size_t end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
          // Keeps the last header's own line break and leaves out the blank line.
          const std::string headers = buffer_.substr(0, end + 2);
          buffer_.erase(0, end + 4);
          start_part(headers);
          progressed = true;
        }
      }
    }
    if (state_ == State::bytes) {
      // What came behind the headers is the part's first bytes.
      std::string rest = std::move(buffer_);
      // Must come before the nested call, which fills this same buffer again once the part's bytes
      // are used up.
      buffer_.clear();
      feed(rest);
    } else if (buffer_.size() > MAX_BUFFERED) {
      throw DataError("a part of the ranges answer has no end");
    }
  }
}

// Header names match in any case, and the last Content-Range wins if there are several.
void ByteRangesReader::start_part(std::string_view headers) {
  std::optional<std::string> content_range;
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(std::min(end == std::string_view::npos ? headers.size() : end + 2, headers.size()));
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_lower(trim(line.substr(0, colon))) == "content-range") {
      content_range = std::string(trim(line.substr(colon + 1)));
    }
  }
  const std::optional<ContentRange> range = content_range ? parse_content_range(*content_range) : std::nullopt;
  if (!range) {
    throw DataError("a part of the ranges answer has no usable Content-Range");
  }
  on_part_(*content_range);
  // Both ends are included: 1000-1999 gives 1000 bytes. The parser rejects a last byte below the
  // first, so there is a byte to wait for.
  remaining_ = range->last - range->first + 1;
  state_ = State::bytes;
}

// Fails even when the body stops exactly after a part's last byte, since the state is then
// delimiter and not done.
void ByteRangesReader::finish() const {
  if (state_ != State::done) {
    throw DataError("the ranges answer ends before its last part");
  }
}

}  // namespace carrowind
