// The updater when things go wrong around it: the process killed in the middle of a download, a
// disk that fills up, servers that answer with garbage, stall or redirect for ever. Each ends
// with one line, and no installed file is ever left half written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/sha256.hpp"
#include "game/game_session.hpp"
#include "identity/auth.hpp"
#include "settings/config.hpp"
#include "update/patcher.hpp"
#include "support/fault_server.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::FaultServer;
using testing::TempDir;
using testing::wait_until;
using testing::write_text;

// A download host serving a published site from a folder; one file can be made to stop after its
// first bytes, as a slow host does, until the test lets it go.
class SiteServer {
 public:
  SiteServer() {
    server_.server().Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      const std::filesystem::path file = site_.path() / request.matches[1].str();
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        response.status = 404;
        return;
      }
      auto body = std::make_shared<std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      const bool hold = file.filename() == HELD_FILE && hold_.load();
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [this, body, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (hold && offset > 0) {
                                        server_.stall(60);
                                        return false;
                                      }
                                      const std::size_t piece = hold ? 256 * 1024 : body->size() - offset;
                                      sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                      return true;
                                    });
    });
  }

  // Publishes `files` as release `version` and returns the root manifest's URL.
  std::string publish(const std::string& version, const std::map<std::string, std::string>& files) {
    return testing::publish_files(site_.path(), server_.url(""), version, files);
  }

  void hold(bool on) { hold_ = on; }
  void release() { server_.release_stalls(); }

  static constexpr const char* HELD_FILE = "held.pak";

 private:
  TempDir site_;
  FaultServer server_;
  std::atomic<bool> hold_ = false;
};

// What `path` holds, as a digest, or "missing".
std::string digest_of(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? sha256_file(path) : "missing";
}

std::string update_failure(Patcher& patcher, const std::string& manifest_url, const ProgressCallback& progress = {}) {
  try {
    patcher.update_from_distribution(manifest_url, platform_key(), progress);
  } catch (const std::exception& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    return text;
  }
  return "no failure";
}

const std::map<std::string, std::string> RELEASE_1 = {
    {"Orvek/Config/Game.ini", "season=1\n"},
    {"Orvek/Content/held.pak", std::string(3 << 20, '1')},
    {"Orvek/Content/world.pak", std::string(500000, 'w')},
};
const std::map<std::string, std::string> RELEASE_2 = {
    {"Orvek/Config/Game.ini", "season=2\n"},
    {"Orvek/Content/held.pak", std::string(3 << 20, '2')},
    {"Orvek/Content/world.pak", std::string(500000, 'w')},
};

// Also: while it runs, no second update of the folder; once it is killed, the folder is free.
TEST(Robustness, AnUpdaterKilledMidDownloadLeavesEveryFileWholeAndTheNextUpdateCompletes) {
  SiteServer host;
  TempDir install;
  HttpClient http;
  Patcher patcher(install.path(), http);
  patcher.update_from_distribution(host.publish("1.0.0", RELEASE_1), platform_key());
  const std::string manifest_url = host.publish("2.0.0", RELEASE_2);

  // The launcher's updater as a process of its own, stopped for good in the middle of a file.
  host.hold(true);
  const pid_t updater = ::fork();
  ASSERT_GE(updater, 0);
  if (updater == 0) {
    ::execl(CARROWIND_UPDATER, CARROWIND_UPDATER, manifest_url.c_str(), install.path().c_str(), nullptr);
    ::_exit(127);
  }
  const auto part = install.path() / "Orvek/Content/held.pak.part";
  const bool mid_download = wait_until([&] {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(part, missing);
    return !missing && size >= 128 * 1024;
  });
  // Meanwhile a second update of the same folder (a second launcher) fails at once, before it
  // asks the host for anything, and leaves the first one's file as it is.
  const std::uintmax_t received = mid_download ? std::filesystem::file_size(part) : 0;
  EXPECT_EQ(update_failure(patcher, manifest_url),
            "Another update of " + native_path_text(install.path()) + " is running");
  EXPECT_GE(mid_download ? std::filesystem::file_size(part) : 0, received);
  ::kill(updater, SIGKILL);
  int status = 0;
  ::waitpid(updater, &status, 0);
  host.release();
  ASSERT_TRUE(mid_download);
  ASSERT_TRUE(WIFSIGNALED(status));

  for (const auto& [path, content] : RELEASE_1) {
    const std::string now = digest_of(install.path() / path);
    EXPECT_TRUE(now == sha256_hex(content) || now == sha256_hex(RELEASE_2.at(path)))
        << path << " was left half written";
  }
  EXPECT_EQ(digest_of(install.path() / "Orvek/Content/held.pak"), sha256_hex(RELEASE_1.at("Orvek/Content/held.pak")));

  host.hold(false);
  const UpdateResult result = patcher.update_from_distribution(manifest_url, platform_key());
  EXPECT_EQ(result.release_version, "2.0.0");
  for (const auto& [path, content] : RELEASE_2) {
    EXPECT_EQ(digest_of(install.path() / path), sha256_hex(content)) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(part));
}

// An install no one may write (another account's, a read-only volume) is checked as any other,
// and fails with one line only once it needs a file. Needs the small file system of its own,
// which it makes read-only for a while.
TEST(Robustness, AReadOnlyInstallIsCheckedAndFailsOnlyWhenItNeedsAFile) {
  const char* small_disk = std::getenv("CARROWIND_SMALL_DISK");
  if (small_disk == nullptr || *small_disk == '\0') {
    GTEST_SKIP() << "no file system of its own to make read-only (run through tests/support/with-small-disk)";
  }
  SiteServer host;
  const std::filesystem::path install = std::filesystem::path(small_disk) / "ReadOnly";
  HttpClient http;
  const std::string first = host.publish("1.0.0", {{"Orvek/Config/Game.ini", "season=1\n"}});
  Patcher(install, http).update_from_distribution(first, platform_key());
  // As a folder of another account's would be: no lock file this account could create.
  std::filesystem::remove(install / UPDATE_LOCK_FILE);
  ASSERT_EQ(::mount(nullptr, small_disk, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  struct WritableAgain {
    const char* disk;
    ~WritableAgain() { ::mount(nullptr, disk, nullptr, MS_REMOUNT, nullptr); }
  } writable_again{small_disk};

  Patcher patcher(install, http);
  for (const FileCheck check : {FileCheck::full, FileCheck::trust_record}) {
    const UpdateResult result = patcher.update_from_distribution(first, platform_key(), {}, {}, check);
    EXPECT_EQ(result.files_skipped, 1);
    EXPECT_EQ(result.files_downloaded, 0);
  }
  const std::string second = host.publish("2.0.0", {{"Orvek/Config/Game.ini", "season=2\n"}});
  EXPECT_EQ(update_failure(patcher, second),
            "Cannot write to the install folder " + native_path_text(install) + ": Read-only file system");
}

// Writes until not one more byte fits.
void fill_disk(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(descriptor, 0);
  const std::string block(64 * 1024, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(descriptor, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(descriptor);
}

// Needs a small file system of its own: tests/support/with-small-disk provides one and names it in
// CARROWIND_SMALL_DISK.
TEST(Robustness, AFullDiskEndsWithOneLineAndLosesNothing) {
  const char* small_disk = std::getenv("CARROWIND_SMALL_DISK");
  if (small_disk == nullptr || *small_disk == '\0') {
    GTEST_SKIP() << "no small file system to fill (run through tests/support/with-small-disk)";
  }
  SiteServer host;
  const std::filesystem::path install = std::filesystem::path(small_disk) / "Carrowind";
  HttpClient http;
  // One file at a time, so that the disk fills while the file the test names is arriving.
  Patcher patcher(install, http, {.files_at_once = 1});
  const std::map<std::string, std::string> first = {{"Orvek/Config/Game.ini", "season=1\n"},
                                                    {"Orvek/Content/world.pak", std::string(400000, 'w')}};
  patcher.update_from_distribution(host.publish("1.0.0", first), platform_key());
  // A signed-in player with settings of their own.
  const auto session_file = game_auth_session_path(install);
  write_game_auth_session(AuthSession{"id-1", "refresh-1", 1e12, std::nullopt, "player-1"}, install);
  const std::string session_before = testing::read_text(session_file);
  const auto home = std::filesystem::path(small_disk) / "home";
  Config config = Config::load(home);
  config.set_update_channel("prod");
  const std::string settings_before = testing::read_text(default_settings_path(home));
  // A release larger than the free space is refused before anything is fetched. What it needs
  // counts the files it replaces while their new versions wait to be flushed.
  const std::map<std::string, std::string> too_large = {{"Orvek/Config/Game.ini", "season=2\n"},
                                                        {"Orvek/Content/season.pak", std::string(3 << 20, 's')},
                                                        {"Orvek/Content/world.pak", std::string(400000, 'W')}};
  const std::string refusal = update_failure(patcher, host.publish("2.0.0", too_large));
  EXPECT_TRUE(refusal.starts_with("Not enough disk space in " + native_path_text(install) + ": 3.8 MB needed, 1."))
      << refusal;
  EXPECT_TRUE(refusal.ends_with(" MB free")) << refusal;
  for (const auto& [path, content] : first) {
    EXPECT_EQ(digest_of(install / path), sha256_hex(content)) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(install / "Orvek/Config/Game.ini.part"));

  // One that fits, while another program fills the disk during the download.
  const std::map<std::string, std::string> second = {{"Orvek/Config/Game.ini", "season=2\n"},
                                                     {"Orvek/Content/season.pak", std::string(704 << 10, 's')},
                                                     {"Orvek/Content/world.pak", std::string(400000, 'W')}};
  bool filled = false;
  const std::string failure =
      update_failure(patcher, host.publish("3.0.0", second), [&](const std::string& path, std::int64_t, std::int64_t) {
        if (path.ends_with("season.pak") && !filled) {
          filled = true;
          fill_disk(std::filesystem::path(small_disk) / "filler");
        }
      });
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
  for (const auto& [path, content] : first) {
    const std::string now = digest_of(install / path);
    EXPECT_TRUE(now == sha256_hex(content) || now == sha256_hex(second.at(path))) << path << " was damaged";
  }
  EXPECT_EQ(digest_of(install / "Orvek/Content/season.pak"), "missing");

  // The session file and the settings file keep their last good state when a new one cannot be
  // written, and no partial copy is left beside them. The failed download's part file has taken
  // most of the room; the rest goes now.
  fill_disk(std::filesystem::path(small_disk) / "filler");

  try {
    write_game_auth_session(AuthSession{std::string(9000, 'i'), "refresh-2", 1e12, std::nullopt, "player-1"}, install);
    ADD_FAILURE() << "the session file was written on a full disk";
  } catch (const SystemError& error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_text(session_file), session_before);
  EXPECT_FALSE(std::filesystem::exists(session_file.string() + ".tmp"));
  EXPECT_THROW(config.set_install_dir(std::filesystem::path(small_disk) / std::string(200, 'd')), SystemError);
  EXPECT_EQ(testing::read_text(default_settings_path(home)), settings_before);
  EXPECT_FALSE(std::filesystem::exists(default_settings_path(home).string() + ".tmp"));
}

// A TCP server that answers every connection with bytes that are not HTTP and hangs up.
class GarbageServer {
 public:
  GarbageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the garbage server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (int connection; (connection = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        const std::string noise = "\x16\x03\x01\xff garbage \x00\x01\x02 not a status line\r\n\r\n\x7f\x80\x81";
        (void)::send(connection, noise.data(), noise.size(), MSG_NOSIGNAL);
        ::close(connection);
      }
    });
  }
  ~GarbageServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Robustness, MisbehavingServersEndWithOneLineEachAndTouchNothing) {
  GarbageServer garbage;
  FaultServer faults;
  faults.server().Get("/html/manifest.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><body>Site under maintenance</body></html>", "text/html");
  });
  faults.server().Get("/loop/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(faults.url("/loop/manifest.json"));
  });
  faults.server().Get("/stall/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/json", [&](std::size_t, std::size_t, httplib::DataSink&) {
      faults.stall(20);
      return false;
    });
  });
  TempDir install;
  write_text(install.path() / "Orvek/Config/Game.ini", "season=1\n");
  HttpClient http;
  Patcher patcher(install.path(), http, TransferLimits{std::chrono::seconds(1), std::chrono::seconds(1)});

  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {garbage.url("/manifest.json"), ""},
      {faults.url("/html/manifest.json"), "Invalid JSON at byte 1 of "},
      {faults.url("/loop/manifest.json"), "redirects"},
      {faults.url("/stall/manifest.json"), "Timed out after 1 s without data"},
  };
  for (const auto& [url, expected] : cases) {
    const std::string failure = update_failure(patcher, url);
    EXPECT_NE(failure, "no failure") << url;
    EXPECT_NE(failure.find(expected), std::string::npos) << url << ": " << failure;
  }
  faults.release_stalls();
  EXPECT_EQ(testing::read_text(install.path() / "Orvek/Config/Game.ini"), "season=1\n");
  // Game.ini, its folder and the lock of the update that ran first; nothing else.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(install.path()), {}), 4);
  EXPECT_TRUE(std::filesystem::exists(install.path() / UPDATE_LOCK_FILE));
}

}  // namespace
}  // namespace carrowind
