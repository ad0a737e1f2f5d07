/*
 * Works on UTF-8 bytes directly, decoding code points where white space is trimmed and matching
 * byte forms where line breaks are escaped. Malformed sequences are tolerated: trimming stops at
 * them and escaping copies their bytes. The helpers share no changing state. What trim returns is
 * a view into its argument, whose text must outlive it.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace carrowind {
namespace {

constexpr std::array<char32_t, 25> UNICODE_SPACES = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,   0x85,   0xA0,  0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x3000};

bool is_space(char32_t c) {
  return std::find(UNICODE_SPACES.begin(), UNICODE_SPACES.end(), c) != UNICODE_SPACES.end() || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F;
}

bool is_control(unsigned char byte) { return byte < 0x20U || byte == 0x7FU; }

// Bytes of the form 10xxxxxx follow a lead byte, so stepping back over them finds where a
// character starts.
bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Decodes the code point that starts at `text[pos]`; returns its length, 0 for a bad sequence.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80U) {
    out = lead;
    return 1;
  }
  // The lead byte's high bits give the length and its low bits start the value: C2 A0 begins with
  // 2, and (2 << 6) | 0x20 gives 0xA0, the no-break space.
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
    value = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
    value = lead & 0x0FU;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as bad, which also keeps the loop below
  // inside the view.
  if (pos + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) {
      return 0;
    }
    value = (value << 6U) | (byte & 0x3FU);
  }
  out = value;
  return length;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_at(text, begin, c);
    if (length == 0 || !is_space(c)) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back from the last byte to a lead byte. For "a" followed by E3 80 80, start moves back
    // two bytes to E3, and the whole ideographic space goes.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    char32_t c = 0;
    const std::size_t length = decode_at(text, start, c);
    // The decoded length must reach exactly to `end`; otherwise stray continuation bytes after a
    // space would be cut off with it.
    if (length != end - start || !is_space(c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

namespace {

// The line and paragraph separators outside ASCII, which Qt breaks lines at (U+0085, U+2028,
// U+2029): their UTF-8 form and their escape.
constexpr std::pair<std::string_view, std::string_view> UNICODE_LINE_BREAKS[] = {
    {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};

const std::pair<std::string_view, std::string_view>* unicode_line_break_at(std::string_view text, std::size_t pos) {
  for (const auto& line_break : UNICODE_LINE_BREAKS) {
    if (text.substr(pos).starts_with(line_break.first)) {
      return &line_break;
    }
  }
  return nullptr;
}

bool breaks_lines(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_control(static_cast<unsigned char>(text[pos])) || unicode_line_break_at(text, pos) != nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string one_line(std::string_view text) {
  if (!breaks_lines(text)) {
    return std::string(text);
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    const auto byte = static_cast<unsigned char>(c);
    if (const auto* line_break = unicode_line_break_at(text, pos)) {
      result += line_break->second;
      // The loop's own ++pos steps over the last byte of the sequence.
      pos += line_break->first.size() - 1;
    } else if (!is_control(byte)) {
      result += c;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else {
      result += "\\x";
      // The high half comes first: byte 0x1B becomes \x1B.
      result += HEX[byte >> 4U];
      result += HEX[byte & 0x0FU];
    }
  }
  return result;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  text = trim(text);
  // std::from_chars takes a minus sign but no plus, so the plus is dropped here; "+-5" has to be
  // refused by hand or it would read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) {
      return std::nullopt;
    }
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Leftover characters refuse the text, as in "12.5", where parsing stops at the point; a number
  // past 64 bits sets the error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

std::string format_bytes(std::int64_t value) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  double amount = value > 0 ? static_cast<double>(value) : 0.0;
  for (std::size_t unit = 0;; ++unit) {
    // 1536 bytes are divided once and give "1.5 KB". TB is the last unit, so larger amounts stay
    // in it.
    if (amount < 1024.0 || unit == 4) {
      char text[64];
      if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", amount);
      } else {
        std::snprintf(text, sizeof text, "%.1f %s", amount, UNITS[unit]);
      }
      return text;
    }
    amount /= 1024.0;
  }
}

}  // namespace carrowind
