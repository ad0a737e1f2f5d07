// Manifests asked for only when they changed, and taken compressed.
#include "update/manifest_cache.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "support/fault_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::FaultServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr auto LIMIT = std::chrono::seconds(5);

class ManifestCacheTest : public ::testing::Test {
 protected:
  ManifestCacheTest() {
    // A host that validates by ETag as nginx and CDNs do, and says what it was asked.
    server.server().Get("/root.json", [this](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard lock(mutex);
      asked_if_none_match.push_back(request.get_header_value("If-None-Match"));
      if (always_not_modified || (!etag.empty() && request.get_header_value("If-None-Match") == etag)) {
        response.status = 304;
        return;
      }
      response.set_header("ETag", etag);
      response.set_content(body, "application/json");
    });
  }

  // The document as fetched, held or (with `as_file`) received into its kept copy.
  std::string fetch(bool ask_if_changed) {
    if (!as_file) {
      return cache.fetch("root", http, server.url("/root.json"), LIMIT, 1 << 20, ask_if_changed).text;
    }
    const std::optional<FetchedDocument> kept =
        cache.fetch_to_file("root", http, server.url("/root.json"), LIMIT, 1 << 20, ask_if_changed);
    EXPECT_TRUE(kept && kept->file && kept->text.empty() && kept->sha256 == sha256_hex(read_text(*kept->file)));
    return kept && kept->file ? read_text(*kept->file) : "";
  }
  void asks_only_whether_the_kept_copy_changed();
  std::vector<std::string> asked() {
    const std::lock_guard lock(mutex);
    return std::exchange(asked_if_none_match, {});
  }

  FaultServer server;
  TempDir folder;
  HttpClient http;
  ManifestCache cache{folder.path() / "manifests"};
  std::mutex mutex;
  std::string etag = "\"v1\"";
  std::string body = R"({"releaseVersion": "1.0.0"})";
  bool always_not_modified = false;
  bool as_file = false;
  std::vector<std::string> asked_if_none_match;
};

// Held or received into a file as it arrives (a platform manifest of a million files), the same.
TEST_F(ManifestCacheTest, AsksOnlyWhetherTheKeptCopyChanged) {
  for (const bool into_file : {false, true}) {
    std::filesystem::remove_all(folder.path() / "manifests");
    as_file = into_file;
    etag = "\"v1\"";
    body = R"({"releaseVersion": "1.0.0"})";
    asks_only_whether_the_kept_copy_changed();
  }
}

void ManifestCacheTest::asks_only_whether_the_kept_copy_changed() {
  SCOPED_TRACE(as_file ? "received into a file" : "held");
  EXPECT_EQ(fetch(true), body);
  EXPECT_EQ(asked(), std::vector<std::string>{""});
  // Unchanged: the host answers 304 and the kept copy is used.
  EXPECT_EQ(fetch(true), body);
  EXPECT_EQ(asked(), std::vector<std::string>{"\"v1\""});
  // The player's own update does not ask; what it fetches is kept all the same.
  EXPECT_EQ(fetch(false), body);
  EXPECT_EQ(asked(), std::vector<std::string>{""});

  const std::string first = body;
  body = R"({"releaseVersion": "1.1.0"})";
  etag = "\"v2\"";
  EXPECT_EQ(fetch(true), body);
  EXPECT_EQ(asked(), std::vector<std::string>{"\"v1\""});
  EXPECT_EQ(fetch(true), body);
  EXPECT_EQ(asked(), std::vector<std::string>{"\"v2\""});

  // A kept copy damaged since (a disk error, a hand edit, a power cut before the copy, which is not
  // flushed, reached the disk) is not offered: the host sends it whole.
  for (const std::string& damaged : {first, std::string()}) {
    write_text(folder.path() / "manifests" / "root.body", damaged);
    EXPECT_EQ(fetch(true), body);
    EXPECT_EQ(asked(), std::vector<std::string>{""});
    EXPECT_EQ(fetch(true), body);
    EXPECT_EQ(asked(), std::vector<std::string>{"\"v2\""});
  }
  // Nor is the copy of another URL.
  EXPECT_FALSE(cache.kept("root", server.url("/other.json"), as_file).has_value());
  const std::optional<FetchedDocument> kept = cache.kept("root", server.url("/root.json"), as_file);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(as_file ? read_text(kept->file.value()) : kept->text, body);
}

TEST_F(ManifestCacheTest, NotModifiedWithoutAKeptCopyIsAFailure) {
  always_not_modified = true;
  for (const bool into_file : {false, true}) {
    as_file = into_file;
    try {
      fetch(true);
      ADD_FAILURE() << "no failure";
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The host answered \"not modified\" for " + server.url("/root.json") + ", which was never fetched");
    }
  }
}

// A document the host sends compressed is handed on decoded; the limit applies to what it holds.
// A libcurl built without zlib would ask for none, and get it plain.
TEST(CompressedDocument, IsDecoded) {
  static constexpr unsigned char GZIPPED[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xab, 0x56, 0x2a, 0x4a, 0xcd, 0x49, 0x4d, 0x2c,
      0x4e, 0x0d, 0x4b, 0x2d, 0x2a, 0xce, 0xcc, 0xcf, 0x53, 0xb2, 0x52, 0x50, 0x32, 0xd4, 0x33, 0xd0, 0x33, 0x50,
      0xd2, 0x51, 0x50, 0xca, 0xcb, 0x2f, 0x49, 0x05, 0x09, 0x14, 0xa7, 0xe6, 0x95, 0x28, 0x24, 0xe7, 0xe7, 0x16,
      0x14, 0xa5, 0x16, 0x17, 0xa7, 0xa6, 0x28, 0xd5, 0x02, 0x00, 0x15, 0xb4, 0x4c, 0xae, 0x36, 0x00, 0x00, 0x00};
  const std::string decoded = R"({"releaseVersion": "1.0.0", "note": "sent compressed"})";
  FaultServer server;
  std::string accepted;
  server.server().Get("/root.json", [&](const httplib::Request& request, httplib::Response& response) {
    accepted = request.get_header_value("Accept-Encoding");
    if (accepted.find("gzip") == std::string::npos) {
      response.set_content(decoded, "application/json");
      return;
    }
    response.set_header("Content-Encoding", "gzip");
    response.set_content(std::string(reinterpret_cast<const char*>(GZIPPED), sizeof GZIPPED), "application/json");
  });
  HttpClient http;
  EXPECT_EQ(http.get_document(server.url("/root.json"), LIMIT, 1 << 20).body, decoded);
  const bool decodes_gzip = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
  EXPECT_EQ(accepted.find("gzip") != std::string::npos, decodes_gzip) << accepted;
  EXPECT_THROW(http.get_document(server.url("/root.json"), LIMIT, decoded.size() - 1), HttpTransportError);
}

}  // namespace
}  // namespace carrowind
