// Updating a file in blocks against hosts that serve ranges as asked, and against every way of
// not doing so: each ends with the right file, fetched whole where the blocks could not be had.
#include <gtest/gtest.h>

#include <limits>

#include "base/json_value.hpp"
#include "files/sha256.hpp"
#include "update/blocks/block_download.hpp"
#include "update/blocks/block_index.hpp"
#include "update/patcher.hpp"
#include "support/fault_server.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::FaultServer;
using testing::random_bytes;
using testing::read_text;
using testing::repeated;
using testing::TempDir;
using testing::write_text;

constexpr std::uint32_t BLOCK = 1024;

const std::string OLD = random_bytes(600 * BLOCK + 300, 1);
// The old file with bytes inserted near the start, which moves every later block, and bytes
// changed in two neighbouring blocks and in one far from them.
const std::string NEW = [] {
  std::string bytes = OLD.substr(0, 10 * BLOCK + 3) + random_bytes(2000, 2) + OLD.substr(10 * BLOCK + 3);
  for (const std::size_t at : {100 * BLOCK + 5, 101 * BLOCK + 5, 400 * BLOCK}) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  }
  return bytes;
}();
std::string index_of(const std::string& bytes) {
  TempDir folder;
  write_text(folder.path() / "file", bytes);
  return serialize_block_index(build_block_index(folder.path() / "file", BLOCK));
}
const std::string INDEX = index_of(NEW);
const std::string STALE = std::string(NEW.size(), 's');
const std::string STALE_INDEX = index_of(STALE);

// "bytes=a-b,c-d" as its pairs of numbers.
std::vector<std::pair<std::int64_t, std::int64_t>> ranges_of(const std::string& header) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::string_view rest = std::string_view(header).substr(6);
  while (!rest.empty()) {
    const std::string_view range = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(range.size() + 1, rest.size()));
    const std::size_t dash = range.find('-');
    ranges.emplace_back(*parse_whole_number(range.substr(0, dash)), *parse_whole_number(range.substr(dash + 1)));
  }
  return ranges;
}

class BlockUpdateTest : public ::testing::Test {
 protected:
  BlockUpdateTest() {
    const auto whole = [](httplib::Response& response) {
      response.status = 200;
      response.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= NEW.size()) {
              sink.done();
              return true;
            }
            return sink.write(NEW.data() + offset, std::min<std::size_t>(65536, NEW.size() - offset));
          });
    };
    // One that serves ranges as asked, one that sends the whole file for them, one that names
    // another range than asked, one whose blocks are not the index's, one that refuses ranges.
    server.server().Get("/files/ranges.bin", [this](const httplib::Request& request, httplib::Response& response) {
      ranges_asked.push_back(request.get_header_value("Range"));
      response.set_content(NEW, "application/octet-stream");
    });
    server.server().Get("/files/no-ranges.bin",
                        [this, whole](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          whole(response);
                        });
    server.server().Get(
        "/files/wrong-range.bin", [this, whole](const httplib::Request& request, httplib::Response& response) {
          ranges_asked.push_back(request.get_header_value("Range"));
          whole(response);
          // Several ranges get the whole file, one range the whole file named as another range.
          if (request.has_header("Range") && request.get_header_value("Range").find(',') == std::string::npos) {
            response.status = 206;
            response.set_header("Content-Range",
                                "bytes 0-" + std::to_string(NEW.size() - 1) + "/" + std::to_string(NEW.size()));
          }
        });
    server.server().Get(
        "/files/bad-block.bin", [this, whole](const httplib::Request& request, httplib::Response& response) {
          ranges_asked.push_back(request.get_header_value("Range"));
          if (!request.has_header("Range")) {
            whole(response);
            return;
          }
          // The ranges asked for, cut by the server, the last one with its last byte changed.
          std::string body = NEW;
          const auto last = static_cast<std::size_t>(ranges_of(request.get_header_value("Range")).back().second);
          body[last] = static_cast<char>(body[last] ^ 1);
          response.set_content(body, "application/octet-stream");
        });
    // One that serves a range per request only (as some object stores do), and one whose answer
    // to several ranges is not made of their parts.
    server.server().Get("/files/single-ranges.bin",
                        [this, whole](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          if (request.get_header_value("Range").find(',') != std::string::npos) {
                            whole(response);
                          } else {
                            response.set_content(NEW, "application/octet-stream");
                          }
                        });
    server.server().Get("/files/bad-parts.bin",
                        [this, whole](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          if (request.get_header_value("Range").find(',') != std::string::npos) {
                            response.status = 206;
                            response.set_chunked_content_provider("multipart/byteranges; boundary=xyz",
                                                                  [](std::size_t, httplib::DataSink& sink) {
                                                                    const std::string body = "not the parts asked for";
                                                                    sink.write(body.data(), body.size());
                                                                    sink.done();
                                                                    return true;
                                                                  });
                          } else {
                            whole(response);
                          }
                        });
    server.server().Get("/files/refused.bin",
                        [this, whole](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          whole(response);
                          if (request.has_header("Range")) {
                            response.status = 416;
                          }
                        });
    // Any file and its index, as a test sets them.
    server.server().Get("/files/other.bin", [this](const httplib::Request& request, httplib::Response& response) {
      ranges_asked.push_back(request.get_header_value("Range"));
      response.set_content(other_file, "application/octet-stream");
    });
    server.server().Get("/index/other.blocks", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(other_index, "application/octet-stream");
    });
    server.server().Get("/index/game.blocks", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(INDEX, "application/octet-stream");
    });
    server.server().Get("/index/stale.blocks", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(STALE_INDEX, "application/octet-stream");
    });
    server.server().Get("/index/not-an-index", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("not an index", "application/octet-stream");
    });
  }

  Manifest manifest_for(const std::string& served, const std::string& index_path = "/index/game.blocks",
                        const std::string& index = INDEX, const std::string& content = NEW) {
    Manifest manifest;
    manifest.files = {ManifestFile::from_dict({{"path", "game.bin"},
                                               {"size", content.size()},
                                               {"sha256", sha256_hex(content)},
                                               {"url", server.url("/files/" + served)}},
                                              0)};
    // Relative to the file's URL, as the index may be given.
    manifest.block_indexes["game.bin"] = {".." + index_path, static_cast<std::int64_t>(index.size()),
                                          sha256_hex(index)};
    return manifest;
  }

  // The status lines of one download, which must succeed with the new file in place.
  std::vector<std::string> download(const Manifest& manifest, const std::string& content = NEW) {
    std::vector<std::string> lines;
    std::int64_t last_done = 0;
    patcher.download(
        manifest, manifest.files,
        [&](const std::string&, std::int64_t done, std::int64_t total) {
          EXPECT_EQ(total, static_cast<std::int64_t>(content.size()));
          last_done = done;
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(last_done, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(read_text(install.path() / "game.bin"), content);
    EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part"));
    return lines;
  }

  // The bytes the ranges asked for, checking that they were asked for in order and that
  // neighbouring blocks were asked for together.
  std::int64_t bytes_in_ranges() const {
    std::int64_t bytes = 0;
    std::int64_t previous_last = -2;
    for (const std::string& header : ranges_asked) {
      for (const auto& [first, last] : ranges_of(header)) {
        EXPECT_GT(first, previous_last + 1) << header;
        previous_last = last;
        bytes += last - first + 1;
      }
    }
    return bytes;
  }

  FaultServer server;
  TempDir install;
  HttpClient http;
  Patcher patcher{install.path(), http, TransferLimits{std::chrono::seconds(5), std::chrono::seconds(5)}};
  std::vector<std::string> ranges_asked;
  std::string other_file;
  std::string other_index;
};

// All in one request; from a host that serves one range per request only, one request per range.
TEST_F(BlockUpdateTest, FetchesOnlyTheBlocksTheInstalledFileLacks) {
  for (const std::string served : {"ranges.bin", "single-ranges.bin"}) {
    write_text(install.path() / "game.bin", OLD);
    ranges_asked.clear();
    const std::vector<std::string> lines = download(manifest_for(served));
    ASSERT_FALSE(ranges_asked.empty());
    // The insertion costs up to three blocks, the neighbouring changes one range of two blocks,
    // the far one a block.
    const std::size_t ranges = ranges_of(ranges_asked.front()).size();
    EXPECT_GE(ranges, 3U);
    EXPECT_LE(ranges, 4U);
    if (served == "single-ranges.bin") {
      ASSERT_EQ(ranges_asked.size(), ranges + 1);
      ranges_asked.erase(ranges_asked.begin());
    } else {
      EXPECT_EQ(ranges_asked.size(), 1U);
    }
    const std::int64_t fetched = bytes_in_ranges();
    EXPECT_LE(fetched, 7 * BLOCK);
    EXPECT_EQ(lines,
              std::vector<std::string>{"Fetched game.bin in blocks: " + format_bytes(fetched) + " fetched, " +
                                       format_bytes(static_cast<std::int64_t>(NEW.size()) - fetched) + " reused."})
        << served;
  }
}

TEST_F(BlockUpdateTest, AnythingUnexpectedFetchesTheWholeFile) {
  struct Case {
    std::string served;
    std::string index_path;
    std::string index;  // as the manifest describes it
    std::string reason;
    bool ranges_tried;
  };
  const std::vector<Case> cases = {
      {"no-ranges.bin", "/index/game.blocks", INDEX, "the host did not send the range asked for", true},
      {"wrong-range.bin", "/index/game.blocks", INDEX, "the host did not send the range asked for", true},
      {"bad-block.bin", "/index/game.blocks", INDEX, "a block did not match its index", true},
      {"refused.bin", "/index/game.blocks", INDEX, "the host refused the range", true},
      {"bad-parts.bin", "/index/game.blocks", INDEX, "the ranges answer ends before its last part", true},
      {"ranges.bin", "/index/game.blocks", INDEX + "x", "its block index does not match its digest", false},
      {"ranges.bin", "/index/not-an-index", "not an index", "its block index is not one of this file", false},
      {"ranges.bin", "/index/missing", INDEX, "its block index could not be fetched (HTTP 404)", false},
      // An index of another build of the same size, whose blocks the installed file holds.
      {"ranges.bin", "/index/stale.blocks", STALE_INDEX, "the file put together from blocks has another digest", false},
  };
  for (const Case& c : cases) {
    write_text(install.path() / "game.bin", c.index == STALE_INDEX ? STALE : OLD);
    ranges_asked.clear();
    EXPECT_EQ(download(manifest_for(c.served, c.index_path, c.index)),
              std::vector<std::string>{"Fetching game.bin whole: " + c.reason + "."})
        << c.served << " " << c.index_path;
    ASSERT_FALSE(ranges_asked.empty());
    EXPECT_EQ(ranges_asked.back(), "") << c.served;
    EXPECT_EQ(ranges_asked.size() > 1, c.ranges_tried) << c.served;
  }
}

// A broken transfer's blocks count where they lie, also when nothing is installed yet; a file
// with nothing to reuse is fetched whole without asking for its index.
TEST_F(BlockUpdateTest, ABrokenTransferIsContinuedFromItsVerifiedBlocks) {
  const std::size_t kept = 300 * BLOCK + 10;
  const std::string kept_bytes = NEW.substr(0, kept - 10) + std::string(10, '?');
  for (const bool installed : {true, false}) {
    std::filesystem::remove(install.path() / "game.bin");
    if (installed) {
      write_text(install.path() / "game.bin", OLD);
    }
    write_text(install.path() / "game.bin.part", kept_bytes);
    ranges_asked.clear();
    const std::vector<std::string> lines = download(manifest_for("ranges.bin"));
    for (const std::string& header : ranges_asked) {
      EXPECT_GE(ranges_of(header).front().first, static_cast<std::int64_t>(300 * BLOCK)) << header;
    }
    const std::int64_t fetched = bytes_in_ranges();
    EXPECT_EQ(fetched > static_cast<std::int64_t>(NEW.size() / 2), !installed);
    EXPECT_EQ(lines.size(), 1U);
  }
  ranges_asked.clear();
  std::filesystem::remove(install.path() / "game.bin");
  EXPECT_EQ(download(manifest_for("ranges.bin", "/index/missing")), std::vector<std::string>{});
  EXPECT_EQ(ranges_asked, std::vector<std::string>{""});
}

// What game files are full of, padding, solid colour and repeated records, updates in blocks
// like anything else: the right file, with only what changed fetched.
TEST_F(BlockUpdateTest, RepeatedContentUpdatesInBlocks) {
  const std::size_t size = 200 * BLOCK;
  const std::string zeros(size, '\0');
  const std::string fill(size, '\xCC');
  const std::string colour = repeated(std::string("\x12\x80\xF0\xFF", 4), size);
  const std::string records = repeated(random_bytes(BLOCK, 20), size);
  const auto with_block = [](std::string bytes, std::size_t block, const std::string& content) {
    return bytes.replace(block * BLOCK, content.size(), content);
  };
  struct Case {
    const char* what;
    std::string old;
    std::string updated;
  };
  const std::vector<Case> cases = {
      {"all zeros, one block changed", zeros, with_block(zeros, 50, random_bytes(BLOCK, 21))},
      {"one repeated byte, then zeros in front", fill, std::string(16 * BLOCK, '\0') + fill.substr(16 * BLOCK)},
      {"a repeated colour, one block of another", colour, with_block(colour, 3, std::string(BLOCK, '\x7F'))},
      {"every block the same, one changed", records, with_block(records, 120, random_bytes(BLOCK, 22))},
  };
  for (const Case& c : cases) {
    write_text(install.path() / "game.bin", c.old);
    other_file = c.updated;
    other_index = index_of(c.updated);
    ranges_asked.clear();
    const std::vector<std::string> lines =
        download(manifest_for("other.bin", "/index/other.blocks", other_index, c.updated), c.updated);
    ASSERT_EQ(lines.size(), 1U) << c.what;
    EXPECT_EQ(lines[0].rfind("Fetched game.bin in blocks: ", 0), 0U) << c.what << ": " << lines[0];
    EXPECT_LE(bytes_in_ranges(), 16 * BLOCK) << c.what;
  }
}

// An installed file that shrinks while it is searched (another program rewrote it) cannot give
// its blocks: the update is told to fetch the file whole instead of failing.
TEST_F(BlockUpdateTest, AnInstalledFileThatShrinksDuringTheSearchIsNotUsed) {
  // Large enough to be searched on several threads, as a small one is searched on one.
  write_text(install.path() / "game.bin", OLD + random_bytes(2 << 20, 5));
  const BlockIndex index = parse_block_index(INDEX, static_cast<std::int64_t>(NEW.size()));
  // The file is cut as the search starts its second thread, before any of its bytes are read (the
  // first thread started is the digest's).
  int started = 0;
  const ThreadStarter cut_first = [&](std::function<void()> work) {
    if (++started == 2) {
      std::filesystem::resize_file(install.path() / "game.bin", 1000);
    }
    return std::thread(std::move(work));
  };
  std::mutex searches;
  EXPECT_THROW(
      {
        try {
          download_blocks(http, server.url("/files/ranges.bin"), std::chrono::seconds(5), index,
                          install.path() / "game.bin", install.path() / "game.bin.part", {}, 2, searches,
                          std::numeric_limits<std::int64_t>::max(), cut_first);
        } catch (const BlocksUnusable& error) {
          EXPECT_STREQ(error.what(), "the installed file could not be read");
          throw;
        }
      },
      BlocksUnusable);
  EXPECT_TRUE(ranges_asked.empty());
}

}  // namespace
}  // namespace carrowind
