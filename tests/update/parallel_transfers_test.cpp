// Several files in flight at once, against a host that speaks HTTP/1.1 only (so one connection
// each): they go into place in manifest order whatever order they arrive in, and the first
// failure keeps what the others brought.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/sha256.hpp"
#include "update/patcher.hpp"
#include "support/fault_server.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::random_bytes;
using testing::read_text;
using testing::wait_until;
using testing::write_text;

const std::vector<std::string> NAMES = {"a.pak", "b.pak", "c.pak"};

class ParallelTransfersTest : public ::testing::Test {
 protected:
  ParallelTransfersTest() {
    unsigned seed = 1;
    for (const std::string& name : NAMES) {
      installed[name] = random_bytes(300000, seed++);
      released[name] = random_bytes(300000, seed++);
      write_text(install.path() / name, installed[name]);
      requests[name] = 0;  // before the server's threads count in it
    }
  }

  // Serves `name` as the release has it, once `ready` says so.
  void serve(
      const std::string& name, std::function<bool()> ready = [] { return true; }) {
    server.server().Get("/" + name, [this, name, ready](const httplib::Request&, httplib::Response& response) {
      ++requests[name];
      if (!wait_until(ready)) {
        response.status = 503;
        return;
      }
      response.set_content(released[name], "application/octet-stream");
    });
  }

  Manifest manifest() const {
    Manifest manifest;
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      const std::string& name = NAMES[i];
      manifest.files.push_back(ManifestFile::from_dict({{"path", name},
                                                        {"size", released.at(name).size()},
                                                        {"sha256", sha256_hex(released.at(name))},
                                                        {"url", server.url("/" + name)}},
                                                       i));
    }
    return manifest;
  }

  // Whether the whole of `name` has arrived in its part file.
  bool arrived(const std::string& name) const {
    std::error_code error;
    return std::filesystem::file_size(install.path() / (name + ".part"), error) == released.at(name).size();
  }

  testing::FaultServer server;
  testing::TempDir install;
  HttpClient http;
  Patcher patcher{install.path(), http, TransferLimits{std::chrono::seconds(5), std::chrono::seconds(5)}};
  std::map<std::string, std::string> installed;
  std::map<std::string, std::string> released;
  std::map<std::string, std::atomic<int>> requests;
};

TEST_F(ParallelTransfersTest, FilesArriveInAnyOrderAndGoIntoPlaceInManifestOrder) {
  // The first file is held back until the last has arrived: the last waits as its part file, and
  // so does the second, which arrives in between.
  std::atomic<bool> others_waited = false;
  serve("a.pak", [&] {
    if (!arrived("c.pak")) {
      return false;
    }
    others_waited = read_text(install.path() / "b.pak") == installed["b.pak"] &&
                    read_text(install.path() / "c.pak") == installed["c.pak"];
    return true;
  });
  serve("b.pak");
  serve("c.pak");
  const Manifest release = manifest();
  std::vector<std::string> shown;
  patcher.download(release, release.files, [&](const std::string& path, std::int64_t done, std::int64_t expected) {
    EXPECT_EQ(expected, 300000);
    if (shown.empty() || shown.back() != path) {
      shown.push_back(path);
    }
    if (done == expected) {
      shown.push_back(path + " done");
    }
  });
  EXPECT_TRUE(others_waited);
  for (const std::string& name : NAMES) {
    EXPECT_EQ(read_text(install.path() / name), released[name]) << name;
    EXPECT_FALSE(std::filesystem::exists(install.path() / (name + ".part"))) << name;
  }
  // The bar follows the file the update waits for: each file to its end, in manifest order.
  EXPECT_EQ(shown, (std::vector<std::string>{"a.pak", "a.pak done", "b.pak", "b.pak done", "c.pak", "c.pak done"}));
}

TEST_F(ParallelTransfersTest, TheFirstFailureKeepsWhatArrivedForTheNextUpdate) {
  // The second file fails while the first is still on its way and after the last has arrived.
  std::atomic<bool> healthy = false;
  serve("a.pak", [&] { return arrived("c.pak"); });
  server.server().Get("/b.pak", [&](const httplib::Request&, httplib::Response& response) {
    ++requests["b.pak"];
    // Once the last file is on its way: a failure before it started would start it no more.
    wait_until([&] { return requests["c.pak"] > 0; });
    response.status = 404;
    if (healthy) {
      response.status = 200;
      response.set_content(released["b.pak"], "application/octet-stream");
    }
  });
  serve("c.pak");
  const Manifest release = manifest();
  try {
    patcher.download(release, release.files);
    ADD_FAILURE() << "the update succeeded";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(std::string(error.what()), "HTTP 404 Not Found (" + server.url("/b.pak") + ")");
  }
  // The file above the failure is in place; the one below it waits, verified, beside its file.
  EXPECT_EQ(read_text(install.path() / "a.pak"), released["a.pak"]);
  EXPECT_EQ(read_text(install.path() / "b.pak"), installed["b.pak"]);
  EXPECT_EQ(read_text(install.path() / "c.pak"), installed["c.pak"]);
  EXPECT_EQ(read_text(install.path() / "c.pak.part"), released["c.pak"]);

  // The next update asks for the failed file and takes the kept one as it is.
  healthy = true;
  patcher.download(release, {release.files[1], release.files[2]});
  for (const std::string& name : NAMES) {
    EXPECT_EQ(read_text(install.path() / name), released[name]) << name;
    EXPECT_FALSE(std::filesystem::exists(install.path() / (name + ".part"))) << name;
  }
  EXPECT_EQ(requests["b.pak"], 2);
  EXPECT_EQ(requests["c.pak"], 1);
}

}  // namespace
}  // namespace carrowind
