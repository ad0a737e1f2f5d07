// Reading a file a piece at a time, never whole: byte by byte for the JSON reader, or line by
// line, each piece given to a digest as it is read. The records and manifests of a game of a
// million files take hundreds of MB; only a piece of them is ever held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "files/sha256.hpp"
#include "os/file_reader.hpp"

namespace carrowind {

class FilePieces {
 public:
  // Reads `file` from its start; every byte read is given to `digest` when there is one.
  explicit FilePieces(const FileReader& file, Sha256* digest = nullptr) : file_(file), digest_(digest) {}

  // Whether a byte is at hand, reading the next piece when the last one is used up; throws
  // SystemError.
  bool at_byte() {
    if (position_ < piece_.size()) {
      return true;
    }
    return read_piece(false);
  }
  char byte() const { return piece_[position_]; }
  void advance() { ++position_; }

  // The next line without its line break, valid until the next call; nothing at the end of the
  // file. A line of more than `most` bytes throws DataError: a file of the launcher's own never
  // holds one, and reading on would hold it whole.
  std::optional<std::string_view> line(std::size_t most) { return next_line(most, false); }
  // The same with its line break, where it has one: the last line of a file may end without.
  std::optional<std::string_view> line_and_break(std::size_t most) { return next_line(most, true); }

  // The bytes read so far.
  std::int64_t bytes_read() const { return offset_; }

 private:
  std::optional<std::string_view> next_line(std::size_t most, bool with_break);
  // Reads the next piece after what is left of this one; false at the end of the file.
  bool read_piece(bool keep_rest);

  static constexpr std::size_t PIECE = std::size_t{64} << 10;
  const FileReader& file_;
  Sha256* digest_;
  std::string piece_;
  std::size_t position_ = 0;
  std::int64_t offset_ = 0;
};

// The JSON reader's way in to a FilePieces; the iterator made without one is the end.
class FilePieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  FilePieceIterator() = default;
  explicit FilePieceIterator(FilePieces& pieces) : pieces_(pieces.at_byte() ? &pieces : nullptr) {}

  char operator*() const { return pieces_->byte(); }
  FilePieceIterator& operator++() {
    pieces_->advance();
    if (!pieces_->at_byte()) {
      pieces_ = nullptr;
    }
    return *this;
  }
  friend bool operator==(const FilePieceIterator& a, const FilePieceIterator& b) { return a.pieces_ == b.pieces_; }

 private:
  FilePieces* pieces_ = nullptr;
};

}  // namespace carrowind
