// Reading answers to requests for several ranges, in whatever pieces they arrive.
#include "net/byte_ranges.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"

namespace carrowind {
namespace {

// What a reader hands on, as "<range>:<bytes>" per part.
std::vector<std::string> read_parts(const std::string& body, std::size_t piece_size) {
  std::vector<std::string> parts;
  // The first callback starts a new string for each range and the second appends to the last one,
  // so the reader has to report a range before any of its bytes: back() on an empty vector is
  // undefined.
  ByteRangesReader reader(
      "3d6b6a416f9b5", [&](const std::string& range) { parts.push_back(range + ":"); },
      [&](std::string_view bytes) { parts.back() += bytes; });
  // substr clamps the last piece: a body of 10 bytes with a piece size of 7 is fed as 7 and then
  // 3. A piece size of 0 would never advance.
  for (std::size_t at = 0; at < body.size(); at += piece_size) {
    reader.feed(std::string_view(body).substr(at, piece_size));
  }
  // Only here does the reader learn that nothing more will come, so a body that merely stops can
  // be told from one still arriving.
  reader.finish();
  return parts;
}

// One reading of the header for a continued download and for each part of a ranges answer.
TEST(ContentRangeHeader, Table) {
  struct Case {
    const char* header;
    bool read;
    std::int64_t first, last;
    std::optional<std::int64_t> total;
  };
  // Both ends are inclusive, so 5-5 is one byte, the last of six. A total of "*" is read as no
  // total.
  const Case cases[] = {
      {"bytes 0-9/10", true, 0, 9, 10},
      {" bytes 100-199/* ", true, 100, 199, std::nullopt},
      {"bytes 5-5/6", true, 5, 5, 6},
      {"bytes 9-0/10", false, 0, 0, {}},
      {"bytes 0-9/ten", false, 0, 0, {}},
      {"bytes 0/10", false, 0, 0, {}},
      {"bytes -9/10", false, 0, 0, {}},
      {"items 0-9/10", false, 0, 0, {}},
      {"", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const std::optional<ContentRange> range = parse_content_range(c.header);
    // Ends the test on a mismatch, so the placeholder zeros of the refused rows are never
    // compared.
    ASSERT_EQ(range.has_value(), c.read) << c.header;
    if (range) {
      EXPECT_EQ(range->first, c.first) << c.header;
      EXPECT_EQ(range->last, c.last) << c.header;
      EXPECT_EQ(range->total, c.total) << c.header;
    }
  }
  // An unknown total agrees with the expected 500; a stated one has to equal it.
  EXPECT_TRUE(is_content_range("bytes 100-199/*", 100, 199, 500));
  EXPECT_FALSE(is_content_range("bytes 100-199/400", 100, 199, 500));
  EXPECT_FALSE(is_content_range("bytes 100-198/500", 100, 199, 500));
}

TEST(ByteRanges, ReadsEachPartWhereverThePiecesBreak) {
  // The first part's five bytes contain a line break, and the second part's three are "--3", the
  // start of a boundary line: neither may be taken for a delimiter. The second header also has a
  // lower-case name and no space after its colon. The epilogue must not reach the last part.
  const std::string body =
      "\r\n--3d6b6a416f9b5\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-4/100\r\n\r\n"
      "ab\r\nc"
      "\r\n--3d6b6a416f9b5\r\ncontent-range:bytes 50-52/100\r\n\r\n"
      "--3"
      "\r\n--3d6b6a416f9b5--\r\nan epilogue";
  // Pieces of one byte split every delimiter and header; the last size feeds the whole body at
  // once.
  for (const std::size_t piece_size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, body.size()}) {
    EXPECT_EQ(read_parts(body, piece_size), (std::vector<std::string>{"bytes 0-4/100:ab\r\nc", "bytes 50-52/100:--3"}))
        << piece_size;
  }
}

TEST(ByteRanges, RefusesWhatIsNoSuchAnswer) {
  const std::pair<const char*, std::string> bodies[] = {
      {"a part without a range", "--3d6b6a416f9b5\r\nContent-Type: text/plain\r\n\r\nabc\r\n--3d6b6a416f9b5--"},
      {"a range that ends before it starts", "--3d6b6a416f9b5\r\nContent-Range: bytes 5-4/9\r\n\r\n--3d6b6a416f9b5--"},
      {"no closing boundary", "--3d6b6a416f9b5\r\nContent-Range: bytes 0-2/9\r\n\r\nabc"},
      {"headers without end", "--3d6b6a416f9b5\r\n" + std::string(70000, 'x')},
      {"no boundary at all", std::string(70000, 'x')},
  };
  for (const auto& [what, body] : bodies) {
    // The reader may throw while being fed or at the end: both happen inside read_parts.
    EXPECT_THROW(read_parts(body, 1000), DataError) << what;
  }
}

TEST(ByteRanges, FindsTheBoundaryOfAByteRangesAnswerOnly) {
  // Type and parameter names match in any case, quotes are dropped, and an empty boundary counts
  // as none.
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {"multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
      {"Multipart/ByteRanges;charset=x; Boundary=\"a b\"", "a b"},
      {"multipart/byteranges", std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"multipart/byteranges; boundary=", std::nullopt},
  };
  for (const auto& [type, boundary] : types) {
    EXPECT_EQ(byteranges_boundary(type), boundary) << type;
  }
}

}  // namespace
}  // namespace carrowind
