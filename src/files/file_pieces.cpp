/*
 * Slides a buffer over the file for both the byte and the line readers. A refill drops what was
 * consumed, appends the next piece behind any rest to be kept, and gives the digest only the new
 * bytes, so none is hashed twice. Returned lines are views into that buffer, which is why a later
 * refill ends them.
 */
#include "files/file_pieces.hpp"

#include <algorithm>

#include "base/errors.hpp"

namespace carrowind {

bool FilePieces::read_piece(bool keep_rest) {
  if (offset_ >= file_.size()) {
    return false;
  }
  const std::size_t kept = keep_rest ? piece_.size() - position_ : 0;
  if (kept > 0) {
    piece_.erase(0, position_);
  }
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(PIECE, file_.size() - offset_));
  piece_.resize(kept + length);
  file_.read_at(offset_, reinterpret_cast<unsigned char*>(piece_.data() + kept), length);
  if (digest_ != nullptr) {
    digest_->update(std::string_view(piece_).substr(kept));
  }
  offset_ += static_cast<std::int64_t>(length);
  position_ = 0;
  return true;
}

std::optional<std::string_view> FilePieces::next_line(std::size_t most, bool with_break) {
  for (std::size_t searched = position_;;) {
    const std::size_t end = piece_.find('\n', searched);
    if (end != std::string::npos) {
      const std::string_view found = std::string_view(piece_).substr(position_, end - position_ + (with_break ? 1 : 0));
      position_ = end + 1;
      if (found.size() > most) {
        throw DataError("A line of more than " + std::to_string(most) + " bytes");
      }
      return found;
    }
    if (piece_.size() - position_ > most) {
      throw DataError("A line of more than " + std::to_string(most) + " bytes");
    }
    // The refill moves the unread rest to the front, so the search resumes at the first new byte:
    // with 100 bytes left over it starts at index 100.
    searched = piece_.size() - position_;
    if (!read_piece(true)) {
      // The last line may end without a line break.
      if (position_ >= piece_.size()) {
        return std::nullopt;
      }
      const std::string_view found = std::string_view(piece_).substr(position_);
      position_ = piece_.size();
      return found;
    }
  }
}

}  // namespace carrowind
