// The updater against a misbehaving server: every fault ends with one line and loses nothing
// already installed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "net/download.hpp"
#include "update/patcher.hpp"
#include "support/fault_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::FaultServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Its 300000 bytes are also the default size in manifest_for, so a test that serves this body need
// not give a size. The two numbers must change together.
const std::string BODY(300000, 'x');

// Large enough to be hashed on a thread beside the receiving one.
const std::string LARGE_BODY = [] {
  // 24 MiB, or 25165824 bytes. The pattern repeats after 251 bytes, a prime, so blocks of a power
  // of two never line up with it: a piece written at the wrong offset, sent twice or left out
  // changes the digest, which a body of one repeated letter would not show.
  std::string bytes(24 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 31) % 251);
  }
  return bytes;
}();
constexpr std::size_t LARGE_BREAK = 10 << 20;

// A file of text, and the same gzipped as a host sends it to a client that accepts that.
const std::string TEXT_BODY = [] {
  // Ten characters 10000 times make 100000 bytes. That is the size the manifest states, while the
  // compressed form below is only 243 bytes, so a size check that counted bytes on the wire would
  // not agree with it.
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += "carrowind ";
  }
  return text;
}();
const std::string GZIPPED_TEXT_BODY = [] {
  static constexpr unsigned char HEAD[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                           0xed, 0xc6, 0xb1, 0x0d, 0x00, 0x20, 0x08, 0x00, 0xb0, 0x57,
                                           0x7c, 0xcd, 0xc0, 0xe2, 0xa2, 0x09, 0x0b, 0xef, 0xf3, 0x86,
                                           0x43, 0x3b, 0x35, 0x76, 0xd5, 0xeb, 0x73, 0x73, 0x85};
  static constexpr unsigned char TAIL[] = {0x7d, 0xb6, 0x01, 0x71, 0xf4, 0x72, 0xd4, 0xa0, 0x86, 0x01, 0x00};
  // The lengths are passed explicitly because both tables contain zero bytes; built from the
  // pointer alone, the string would stop at the first of them.
  return std::string(reinterpret_cast<const char*>(HEAD), sizeof HEAD) + std::string(193, '\x99') +
         std::string(reinterpret_cast<const char*>(TAIL), sizeof TAIL);
}();

// One local server with a path for each kind of answer, one install folder and one patcher. A test
// names the path in manifest_for, runs the transfer through download_failure, and then looks at
// the installed file, at the part file beside it and at the request headers that some handlers
// record.
class FaultTest : public ::testing::Test {
 protected:
  FaultTest() {
    server.server().Get("/files/text.bin", [this](const httplib::Request& request, httplib::Response& response) {
      // Recorded before the answer is made, so the entry is there once the download has returned.
      // A request without the header is recorded as an empty string.
      encodings_asked.push_back(request.get_header_value("Accept-Encoding"));
      if (request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(GZIPPED_TEXT_BODY, "application/octet-stream");
      } else {
        response.set_content(TEXT_BODY, "application/octet-stream");
      }
    });
    server.server().Get("/files/plain.bin", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(BODY, "application/octet-stream");
    });
    server.server().Get("/files/no-length.bin", [](const httplib::Request&, httplib::Response& response) {
      // A chunked answer carries no Content-Length, so the client learns the length only at the
      // end. The offset counts the bytes already sent: 300000 bytes go out as four pieces of 65536
      // and one of 37856, and the sixth call ends the body.
      response.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset < BODY.size()) {
              sink.write(BODY.data() + offset, std::min<std::size_t>(65536, BODY.size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    });
    server.server().Get("/files/dropped.bin", [](const httplib::Request&, httplib::Response& response) {
      // The full 300000 bytes are announced, but the provider gives up at offset 100000. The
      // client therefore sees a connection that closes too early, not a short file that ended
      // properly.
      response.set_content_provider(BODY.size(), "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset >= 100000) {
                                        return false;  // the connection breaks off
                                      }
                                      sink.write(BODY.data() + offset, 100000);
                                      return true;
                                    });
    });
    // A host that does not stop (within what a test may send).
    const auto endless = [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [](std::size_t offset, httplib::DataSink& sink) {
                                              static const std::string block(65536, '[');
                                              // Sent in blocks of 64 KiB up to 256 MiB. The cap
                                              // lets a client without a limit finish in the end,
                                              // and it lies well above the largest limit tested,
                                              // 64 MiB. Returning the result of the write stops
                                              // the provider once the client has hung up.
                                              if (offset >= (std::size_t{256} << 20)) {
                                                sink.done();
                                                return true;
                                              }
                                              return sink.write(block.data(), block.size());
                                            });
    };
    server.server().Get("/files/endless.bin", endless);
    server.server().Post("/endless", endless);
    server.server().Get("/files/large.bin", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(LARGE_BODY, "application/octet-stream");
    });
    server.server().Get("/files/large-dropped.bin", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(LARGE_BODY.size(), "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // Ten pieces of 1 MiB bring the offset to LARGE_BREAK, and
                                      // the eleventh call breaks the connection although 24 MiB
                                      // were announced.
                                      if (offset >= LARGE_BREAK) {
                                        return false;
                                      }
                                      sink.write(LARGE_BODY.data() + offset, 1 << 20);
                                      return true;
                                    });
    });
    // Hosts asked for the rest of a large file: one that answers as asked, one that sends the
    // whole file, one that names the wrong range, one that has no such range, one whose file is
    // another version than the bytes kept.
    server.server().Get("/files/ranged.bin", [this](const httplib::Request& request, httplib::Response& response) {
      ranges_asked.push_back(request.get_header_value("Range"));
      // No status is set here: httplib itself cuts the asked range out of a body given by
      // set_content and answers 206, or 200 with the whole body when no range was asked.
      response.set_content(LARGE_BODY, "application/octet-stream");
    });
    // Sends all of LARGE_BODY whatever range was asked, since httplib does not cut ranges out of a
    // chunked answer. The handlers that use it set the status and the headers, and so decide what
    // the answer claims to be.
    const auto whole_large_body = [](httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= LARGE_BODY.size()) {
              sink.done();
              return true;
            }
            return sink.write(LARGE_BODY.data() + offset, std::min<std::size_t>(1 << 20, LARGE_BODY.size() - offset));
          });
    };
    server.server().Get("/files/no-ranges.bin",
                        [this, whole_large_body](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          response.status = 200;
                          whole_large_body(response);
                        });
    server.server().Get("/files/wrong-range.bin",
                        [this, whole_large_body](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          // The answer has the status of a range but names bytes 0 to 25165823,
                          // while the request began at 10485760. Appending it to the kept bytes
                          // would spoil the file, so the client has to compare Content-Range with
                          // what it asked for. The second request comes without a range and gets a
                          // plain 200.
                          if (request.has_header("Range")) {
                            response.status = 206;
                            response.set_header("Content-Range", "bytes 0-" + std::to_string(LARGE_BODY.size() - 1) +
                                                                     "/" + std::to_string(LARGE_BODY.size()));
                          } else {
                            response.status = 200;
                          }
                          whole_large_body(response);
                        });
    server.server().Get("/files/no-such-range.bin",
                        [this, whole_large_body](const httplib::Request& request, httplib::Response& response) {
                          ranges_asked.push_back(request.get_header_value("Range"));
                          // Claims that the file ends at LARGE_BREAK, so that nothing lies beyond
                          // the kept bytes, and sends no body. Only a request without a range gets
                          // the file.
                          if (request.has_header("Range")) {
                            response.status = 416;
                            response.set_header("Content-Range", "bytes */" + std::to_string(LARGE_BREAK));
                          } else {
                            response.status = 200;
                            whole_large_body(response);
                          }
                        });
    server.server().Get("/files/stalled.bin", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(BODY.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // After the first 1000 bytes the provider waits with the
                                      // connection still open. The client gets neither data nor a
                                      // close, so only its own time limit can end the transfer.
                                      if (offset > 0) {
                                        server.stall(20);
                                        return false;
                                      }
                                      sink.write(BODY.data(), 1000);
                                      return true;
                                    });
    });
    server.server().Get("/files/moved.bin", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(server.url("/files/plain.bin"));
    });
    server.server().Get("/files/loop.bin", [this](const httplib::Request&, httplib::Response& response) {
      // Redirects to itself, so only the client's limit on redirects ends the chain.
      response.set_redirect(server.url("/files/loop.bin"));
    });
    server.server().Get("/files/to-ftp.bin", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("ftp://127.0.0.1/plain.bin");
    });
    server.server().Get("/files/error.bin", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("{\"error\": \"broken\"}", "application/json");
    });
  }

  // The manifest path is game.bin whatever is served, so the tests look at one installed file and
  // one part file; only the entry's URL chooses the fault. Pass the size of the body served when
  // it is not BODY, or 0 for a manifest that does not state one.
  Manifest manifest_for(const std::string& served, const std::string& sha256, nlohmann::json size = 300000) {
    Manifest manifest;
    manifest.base_url = std::optional<std::string>(server.url("/files"));
    manifest.files = {ManifestFile::from_dict(
        {{"path", "game.bin"}, {"size", std::move(size)}, {"sha256", sha256}, {"url", server.url("/files/" + served)}},
        0)};
    return manifest;
  }

  // Runs the download and turns its outcome into text: the error's message, which must be a single
  // line, or "no failure". The last progress report stays in last_done and last_total; they are
  // not reset between calls, so a transfer that reports nothing leaves the earlier values.
  std::string download_failure(const Manifest& manifest) {
    try {
      patcher.download(manifest, manifest.files, [this](const std::string&, std::int64_t done, std::int64_t total) {
        last_done = done;
        last_total = total;
      });
    } catch (const std::exception& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      return text;
    }
    return "no failure";
  }

  FaultServer server;
  TempDir install;
  HttpClient http;
  // Members are built in the order they are declared, and this initializer uses install and http,
  // so both must stay above it. The limits of one second keep the stall test short, and its
  // expected message names them as "1 s".
  Patcher patcher{install.path(), http, TransferLimits{std::chrono::seconds(1), std::chrono::seconds(1)}};
  std::filesystem::path installed = install.path() / "game.bin";
  std::int64_t last_done = 0;
  // Not 0, because 0 is a total that is really reported, for a manifest that states no size.
  std::int64_t last_total = -1;
  std::vector<std::string> ranges_asked;
  std::vector<std::string> encodings_asked;
};

TEST_F(FaultTest, WithoutContentLengthTheManifestSizeIsExpected) {
  EXPECT_EQ(download_failure(manifest_for("no-length.bin", sha256_hex(BODY))), "no failure");
  EXPECT_EQ(last_done, 300000);
  EXPECT_EQ(last_total, 300000);
  // With size 0 neither the host nor the manifest gives a length. The download still succeeds, as
  // the digest decides, and the progress total stays 0 instead of being guessed.
  EXPECT_EQ(download_failure(manifest_for("no-length.bin", sha256_hex(BODY), 0)), "no failure");
  EXPECT_EQ(last_total, 0);
  EXPECT_EQ(read_text(installed), BODY);
}

// The bytes arrive completely and only the digest disagrees. Keeping them for a later range
// request would be of no use, so the part file goes, unlike after a broken connection.
TEST_F(FaultTest, WrongBytesLeaveNoPartFileAndTheInstalledFileAlone) {
  write_text(installed, "old");
  EXPECT_EQ(download_failure(manifest_for("plain.bin", sha256_hex("other"))), "Hash mismatch for game.bin");
  EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part"));
  EXPECT_EQ(read_text(installed), "old");
}

TEST_F(FaultTest, ALargeFileIsHashedAsItArrivesWithTheSameOutcomes) {
  write_text(installed, "old");
  const std::int64_t size = static_cast<std::int64_t>(LARGE_BODY.size());
  // The three downloads build on each other. The broken one leaves 10 MiB in the part file, the
  // second starts with that file in place and removes it when the digest is wrong, and so the
  // third begins with nothing kept.
  EXPECT_NE(download_failure(manifest_for("large-dropped.bin", sha256_hex(LARGE_BODY), size)), "no failure");
  EXPECT_EQ(std::filesystem::file_size(install.path() / "game.bin.part"), LARGE_BREAK);
  EXPECT_EQ(download_failure(manifest_for("large.bin", sha256_hex("other"), size)), "Hash mismatch for game.bin");
  EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part"));
  EXPECT_EQ(read_text(installed), "old");
  EXPECT_EQ(download_failure(manifest_for("large.bin", sha256_hex(LARGE_BODY), size)), "no failure");
  EXPECT_EQ(read_text(installed), LARGE_BODY);
}

// A transfer that broke off is continued where it stopped, by a range request; a host that
// answers with anything but that range gets the whole file fetched, and kept bytes of another
// version of the file cost one whole transfer more, never a wrong file.
TEST_F(FaultTest, ABrokenTransferIsContinuedWhereItStopped) {
  const std::int64_t size = static_cast<std::int64_t>(LARGE_BODY.size());
  const std::string rest = "bytes=" + std::to_string(LARGE_BREAK) + "-";
  // One host and what is expected of the client: the path served, the bytes put into the part file
  // beforehand, and the Range header of each request in order, where an empty string stands for a
  // request without one.
  struct Case {
    std::string served;
    std::string kept;
    std::vector<std::string> ranges_asked;
    std::int64_t first_done_at_least;  // the first progress after the kept bytes, or not
  };
  // As long as a true beginning of the file but with other bytes. The host answers the range
  // correctly, so nothing is noticed until the digest of the joined file is wrong; then a second
  // request without a range fetches the whole file.
  const std::string other_version(LARGE_BREAK, '#');
  const std::vector<Case> cases = {
      {"ranged.bin", LARGE_BODY.substr(0, LARGE_BREAK), {rest}, static_cast<std::int64_t>(LARGE_BREAK)},
      {"no-ranges.bin", LARGE_BODY.substr(0, LARGE_BREAK), {rest}, 0},
      {"wrong-range.bin", LARGE_BODY.substr(0, LARGE_BREAK), {rest, ""}, 0},
      {"no-such-range.bin", LARGE_BODY.substr(0, LARGE_BREAK), {rest, ""}, 0},
      {"ranged.bin", other_version, {rest, ""}, static_cast<std::int64_t>(LARGE_BREAK)},
  };
  for (const Case& c : cases) {
    // The part file has to be written again for each case, since a successful download removes it.
    write_text(install.path() / "game.bin.part", c.kept);
    ranges_asked.clear();
    std::int64_t first_done = -1;
    Manifest manifest = manifest_for(c.served, sha256_hex(LARGE_BODY), size);
    patcher.download(manifest, manifest.files, [&](const std::string&, std::int64_t done, std::int64_t) {
      if (first_done < 0) {
        first_done = done;
      }
    });
    EXPECT_EQ(read_text(installed), LARGE_BODY) << c.served;
    EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part")) << c.served;
    EXPECT_EQ(ranges_asked, c.ranges_asked) << c.served;
    // Progress counts the kept bytes. A continued transfer therefore starts above 10485760 with
    // its first report, while one that starts over must report less than that first. The case with
    // foreign bytes also starts above it, because its first request is continued.
    if (c.first_done_at_least > 0) {
      EXPECT_GT(first_done, c.first_done_at_least) << c.served;
    } else {
      EXPECT_LT(first_done, static_cast<std::int64_t>(LARGE_BREAK)) << c.served;
    }
  }

  // Bytes kept that are not the file's, twice over: the digest is wrong, and nothing is left.
  write_text(install.path() / "game.bin.part", other_version);
  EXPECT_EQ(download_failure(manifest_for("ranged.bin", sha256_hex("other"), size)), "Hash mismatch for game.bin");
  EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part"));
  // A file without a manifest size cannot be continued: nothing says where it ends.
  write_text(install.path() / "game.bin.part", LARGE_BODY.substr(0, LARGE_BREAK));
  ranges_asked.clear();
  EXPECT_EQ(download_failure(manifest_for("ranged.bin", sha256_hex(LARGE_BODY), 0)), "no failure");
  // One request without a range: the 10 MiB in the part file are not used, although they are a
  // true beginning of the file.
  EXPECT_EQ(ranges_asked, std::vector<std::string>{""});
}

// A whole file may come compressed where the host serves it so: the file is its decoded bytes,
// checked by their digest. The rest of a broken transfer is asked for plain, as a range of a
// compressed answer would not be the file's range; where libcurl decodes nothing (a build without
// zlib) nothing is asked compressed.
TEST_F(FaultTest, AWholeFileMayComeCompressedAndARangeNever) {
  // Asked of the libcurl that is loaded when the test runs, so the expectation below fits a build
  // with or without zlib. The file must come out the same in both, since the host sends the plain
  // text when gzip is not accepted.
  const bool decodes_gzip = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
  const std::int64_t size = static_cast<std::int64_t>(TEXT_BODY.size());
  EXPECT_EQ(download_failure(manifest_for("text.bin", sha256_hex(TEXT_BODY), size)), "no failure");
  EXPECT_EQ(read_text(installed), TEXT_BODY);
  ASSERT_EQ(encodings_asked.size(), 1U);
  EXPECT_EQ(encodings_asked[0].find("gzip") != std::string::npos, decodes_gzip) << encodings_asked[0];

  encodings_asked.clear();
  // With 1000 bytes kept the client asks for the rest. It must not offer any encoding, so the
  // recorded header is empty and there is just one request.
  write_text(install.path() / "game.bin.part", TEXT_BODY.substr(0, 1000));
  EXPECT_EQ(download_failure(manifest_for("text.bin", sha256_hex(TEXT_BODY), size)), "no failure");
  EXPECT_EQ(read_text(installed), TEXT_BODY);
  EXPECT_EQ(encodings_asked, std::vector<std::string>{""});
}

// The digest of a large file is computed on a thread of its own, and a small one's is not; where
// the system gives no thread, the large file's digest is computed all the same.
TEST_F(FaultTest, TheDigestOfALargeFileIsComputedBesideTheReceivingThread) {
  int started = 0;
  const ThreadStarter counting = [&](std::function<void()> work) {
    ++started;
    return std::thread(std::move(work));
  };
  // Throws the error std::thread gives when the system has no thread to spare. The return type is
  // written out because a body that only throws would otherwise be deduced as returning void.
  const ThreadStarter refusing = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // Calls download_to_file directly, as that is where a thread starter can be passed in. The
  // digest returned belongs to the download itself and is compared with one computed from the body
  // in memory.
  const auto fetch = [&](const std::string& served, const ThreadStarter& start) {
    return download_to_file(http, server.url("/files/" + served), std::chrono::seconds(5), install.path() / "fetched",
                            served, 0, MAX_UNSIZED_DOWNLOAD_BYTES, {}, EarlierBytes::replace, start)
        .sha256;
  };
  EXPECT_EQ(fetch("plain.bin", counting), sha256_hex(BODY));
  EXPECT_EQ(started, 0);
  EXPECT_EQ(fetch("large.bin", counting), sha256_hex(LARGE_BODY));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(fetch("large.bin", refusing), sha256_hex(LARGE_BODY));
}

// Documents are read up to a limit, whatever the host goes on sending; a file no further than the
// size its manifest gives, with or without a length, and nothing of it stays on the disk.
TEST_F(FaultTest, AHostSendsNoMoreThanTheLauncherReads) {
  const std::string endless = server.url("/files/endless.bin");
  // Catches only HttpTransportError. Another kind of exception leaves the lambda and fails the
  // test, so the type is checked along with the text.
  const auto failure_of = [](const std::function<void()>& request) {
    try {
      request();
    } catch (const HttpTransportError& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  // The limit appears in the message, as MiB where it is a whole number of them: 1048576 bytes
  // read as "1 MiB", while 1000 stays in bytes.
  EXPECT_EQ(failure_of([&] { http.get(endless, std::chrono::seconds(5), 1 << 20); }),
            "The answer is larger than 1 MiB (" + endless + ")");
  EXPECT_EQ(failure_of([&] {
              http.post_json(server.url("/endless"), {{"a", 1}}, std::chrono::seconds(5), 1000);
            }),
            "The answer is larger than 1000 bytes (" + server.url("/endless") + ")");
  EXPECT_EQ(failure_of([&] { patcher.fetch_manifest(endless); }), "The answer is larger than 64 MiB (" + endless + ")");

  write_text(installed, "old");
  // Three ways past the size: a host that announces too much, one that announces nothing, and one
  // that never stops. The last crosses 300000 inside its fifth block, as four blocks make 262144
  // bytes and five make 327680.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"plain.bin", 1000}, {"no-length.bin", 1000}, {"endless.bin", 300000}};
  for (const auto& [served, size] : cases) {
    EXPECT_EQ(download_failure(manifest_for(served, sha256_hex(BODY), size)),
              "Download of game.bin exceeds its manifest size (" + std::to_string(size) + " bytes)")
        << served;
    // Progress must not run past the stated size, even when the piece that crosses it has already
    // arrived.
    EXPECT_LE(last_done, size) << served;
    EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part")) << served;
    EXPECT_EQ(read_text(installed), "old") << served;
  }
}

TEST_F(FaultTest, ADroppedConnectionLeavesThePartFileWhichTheNextUpdateRewrites) {
  write_text(installed, "old");
  const std::string failure = download_failure(manifest_for("dropped.bin", sha256_hex(BODY)));
  EXPECT_NE(failure, "no failure");
  EXPECT_EQ(read_text(installed), "old");
  // What arrived before the break is on the disk in full, not lost in a buffer when the transfer
  // fails.
  EXPECT_EQ(std::filesystem::file_size(install.path() / "game.bin.part"), 100000U);

  EXPECT_EQ(download_failure(manifest_for("plain.bin", sha256_hex(BODY))), "no failure");
  EXPECT_EQ(read_text(installed), BODY);
  EXPECT_FALSE(std::filesystem::exists(install.path() / "game.bin.part"));
}

TEST_F(FaultTest, AStallEndsAfterTheLimit) {
  const std::string failure = download_failure(manifest_for("stalled.bin", sha256_hex(BODY)));
  // Only the start of the message is compared, because the server's port follows it.
  EXPECT_EQ(failure.rfind("Timed out after 1 s without data (http://127.0.0.1:", 0), 0U) << failure;
  // Also on a connection kept from an earlier request, which reports no connect time of its own.
  EXPECT_EQ(download_failure(manifest_for("plain.bin", sha256_hex(BODY))), "no failure");
  const std::string again = download_failure(manifest_for("stalled.bin", sha256_hex(BODY)));
  EXPECT_EQ(again.rfind("Timed out after 1 s without data", 0), 0U) << again;
  server.release_stalls();
}

TEST_F(FaultTest, RedirectsAreFollowedButNotInALoopOrToOtherProtocols) {
  // The redirect leads to plain.bin, so BODY's digest shows that the target was fetched and not
  // the body of the redirect.
  EXPECT_EQ(download_failure(manifest_for("moved.bin", sha256_hex(BODY))), "no failure");
  EXPECT_EQ(read_text(installed), BODY);
  EXPECT_NE(download_failure(manifest_for("loop.bin", sha256_hex(BODY))).find("redirects"), std::string::npos);
  EXPECT_NE(download_failure(manifest_for("to-ftp.bin", sha256_hex(BODY))).find("ftp"), std::string::npos);
}

TEST_F(FaultTest, ErrorStatusesFailBeforeThePartFileAndKeepTheBody) {
  write_text(install.path() / "game.bin.part", "earlier attempt");
  // The server has no handler for missing.bin and answers 404; error.bin answers 500. The status
  // must be looked at before the part file is opened, or an error page would replace the bytes of
  // an earlier attempt.
  for (const char* served : {"missing.bin", "error.bin"}) {
    const std::string failure = download_failure(manifest_for(served, sha256_hex(BODY)));
    EXPECT_EQ(failure.rfind("HTTP ", 0), 0U) << failure;
    EXPECT_EQ(read_text(install.path() / "game.bin.part"), "earlier attempt");
  }
  try {
    // The error carries the status and the body as fields, while its text names the URL without
    // the query, so a key passed there does not end up in a message that is shown or logged.
    http.get(server.url("/files/error.bin?key=secret-value"), std::chrono::seconds(1), 1 << 20);
    FAIL() << "no failure";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status, 500);
    EXPECT_EQ(error.body, "{\"error\": \"broken\"}");
    EXPECT_EQ(std::string(error.what()), "HTTP 500 Internal Server Error (" + server.url("/files/error.bin") + ")");
  }
}

TEST_F(FaultTest, ARefusedConnectionIsATransportFailure) {
  // Nothing is expected to listen on port 1, so the connection fails before any HTTP answer. This
  // path has its own error type and must leave the query out of its text as well.
  const std::string url = "http://127.0.0.1:1/files/x?key=secret-value";
  try {
    http.get(url, std::chrono::seconds(1), 1 << 20);
    FAIL() << "no failure";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()).find("secret-value"), std::string::npos) << error.what();
  }
}

TEST_F(FaultTest, PostsJsonAndFormsAndReadsTheAnswer) {
  server.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    // Sends the content type and the body back as one string, so a single comparison checks both.
    response.set_content(request.get_header_value("Content-Type") + "|" + request.body, "text/plain");
  });
  // Members go out in the document's order, not sorted.
  const nlohmann::ordered_json body = {{"returnSecureToken", true}, {"email", "a@b.c"}};
  EXPECT_EQ(http.post_json(server.url("/echo"), body, std::chrono::seconds(1), 1 << 20),
            "application/json|{\"returnSecureToken\":true,\"email\":\"a@b.c\"}");
  // The space and the ampersand in the value must be escaped, as %20 and %26. A bare ampersand
  // would end the value at "a b" and begin another field called c.
  EXPECT_EQ(http.post_form(server.url("/echo"), {{"grant_type", "refresh_token"}, {"refresh_token", "a b&c"}},
                           std::chrono::seconds(1), 1 << 20),
            "application/x-www-form-urlencoded|grant_type=refresh_token&refresh_token=a%20b%26c");
}

}  // namespace
}  // namespace carrowind
