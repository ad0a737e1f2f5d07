// The install folder as other accounts, other programs and hostile hosts may leave it: what stands
// at the launcher's own paths is never written through, no body outgrows its entry, and an update
// that cannot fit is refused before anything is fetched.
#include <gtest/gtest.h>

#ifdef _WIN32
// httplib brings winsock2.h, which must come first.
#include <winsock2.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/sha256.hpp"
#include "settings/config.hpp"
#include "update/patcher.hpp"
#include "update/verified_files.hpp"
#include "support/failure.hpp"
#include "support/fault_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::failure_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Serves a single-level manifest of `files` at /manifest.json and each file's bytes beside it.
// /files/endless sends bytes without a length and without end.
class GameHost {
 public:
  explicit GameHost(std::map<std::string, std::string> files) : files_(std::move(files)) {
    server_.server().Get("/manifest.json", [this](const httplib::Request&, httplib::Response& response) {
      // The manifest is written out anew for each request, so a test can change the public member
      // after the server has started and the next update sees the change.
      response.set_content(manifest.dump(), "application/json");
    });
    // Must be registered before the pattern below, which matches this path too: httplib takes the
    // first handler that fits, and the pattern would answer 404, as files_ has no such entry.
    server_.server().Get("/files/endless", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(65536, 'e');
        return sink.write(piece.data(), piece.size());
      });
    });
    // The group also takes slashes, so a file in a folder, such as data/a.pak, is looked up by its
    // whole manifest path.
    server_.server().Get(R"(/files/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      const auto found = files_.find(request.matches[1]);
      if (found == files_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    manifest = {{"releaseVersion", "1.0.0"}, {"baseUrl", server_.url("/files")}, {"files", nlohmann::json::array()}};
    // Sizes and digests come from the bytes that are served, so an unchanged manifest always
    // agrees with the host. Entries have no URL of their own and are found under baseUrl.
    for (const auto& [path, content] : files_) {
      manifest["files"].push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
    }
  }

  std::string manifest_url() const { return server_.url("/manifest.json"); }

  nlohmann::json manifest;

 private:
  std::map<std::string, std::string> files_;
  // Declared last and so destroyed first, before the manifest and the files that its handlers
  // read.
  testing::FaultServer server_;
};

enum class Standing { link_outside, link_inside, hard_link, fifo, device, folder };

const char* name_of(Standing standing) {
  switch (standing) {
    case Standing::link_outside:
      return "a link to a file outside";
    case Standing::link_inside:
      return "a link to another game file";
    case Standing::hard_link:
      return "another name of a file outside";
    case Standing::fifo:
      return "a FIFO";
    case Standing::device:
      return "a device";
    case Standing::folder:
      return "a folder";
  }
  return "?";
}

// Puts `standing` at `path`; false where this system (or this account) cannot make one.
bool put(Standing standing, const std::filesystem::path& path, const std::filesystem::path& target) {
  // The record lies in a folder that a fresh install does not have yet.
  std::filesystem::create_directories(path.parent_path());
  switch (standing) {
    case Standing::link_outside:
    case Standing::link_inside:
#ifdef _WIN32
      // Windows distinguishes links to folders from links to files, so the target must exist
      // before the link is made. The flag for unprivileged creation lets an ordinary account make
      // one where the system permits it.
      return CreateSymbolicLinkW(path.c_str(), target.c_str(),
                                 (std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                     SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
             (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
      std::filesystem::create_symlink(target, path);
      return true;
#endif
    case Standing::hard_link:
      // Both names must be on one file system; the callers keep the install and the outside folder
      // under the same temporary folder.
      std::filesystem::create_hard_link(target, path);
      return true;
    case Standing::fifo:
#ifdef _WIN32
      return false;
#else
      // Opening a FIFO normally blocks until its other end is opened, so a launcher that simply
      // opened this path would hang the test.
      return ::mkfifo(path.c_str(), 0666) == 0;
#endif
    case Standing::device:
#ifdef _WIN32
      return false;
#else
      // The null device's numbers: writing to it harms nothing, should the launcher do so.
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
#endif
    case Standing::folder:
      return std::filesystem::create_directory(path);
  }
  return false;
}

bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
  // A path that does not exist is no link. The reparse attribute covers junctions as well as
  // symbolic links.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  // symlink_status looks at the entry itself; status would follow the link and describe its
  // target.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
#endif
}

// Each of the launcher's own paths with each thing another account could leave there. The file
// outside stays as it was, no update succeeds with anything but a regular file in place, and
// nothing waits.
TEST(InstallFolder, WhatStandsAtTheLaunchersOwnPathsIsNeverWrittenThrough) {
  const std::string part = "a.pak.part";
  const std::string lock = UPDATE_LOCK_FILE;
  const std::string record_folder = VERIFIED_FILES_FOLDER;
  const std::string record = record_folder + "/" + VERIFIED_FILES_NAME;
  const std::string record_copy = record + ".tmp";
  // The path to occupy, what is put there, and whether the update is expected to get past it. A
  // folder at the part file or the lock makes the update fail; the other things listed do not stop
  // it.
  struct Case {
    std::string own_path;
    Standing standing;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {part, Standing::link_outside, true},
      {part, Standing::link_inside, true},
      {part, Standing::hard_link, true},
      {part, Standing::fifo, true},
      {part, Standing::device, true},
      {part, Standing::folder, false},
      {lock, Standing::link_outside, true},
      {lock, Standing::fifo, true},
      {lock, Standing::device, true},
      {lock, Standing::folder, false},
      {record_folder, Standing::link_outside, true},
      {record, Standing::link_outside, true},
      {record, Standing::fifo, true},
      {record_copy, Standing::link_outside, true},
      {record_copy, Standing::hard_link, true},
      {record_copy, Standing::fifo, true},
  };
  const std::string new_a(200000, 'A');
  // Only a.pak differs from the installed files. b.pak is already correct, so any change to it
  // means that something was written through the link that points at it.
  GameHost host({{"a.pak", new_a}, {"b.pak", "bbb"}});
  std::vector<std::string> not_made;
  for (const Case& c : cases) {
    const std::string what = c.own_path + " as " + name_of(c.standing);
    TempDir folder;
    const std::filesystem::path install = folder.path() / "game";
    const std::filesystem::path outside = folder.path() / "outside";
    write_text(install / "a.pak", "old a");
    write_text(install / "b.pak", "bbb");
    write_text(outside / "victim.txt", "the victim's own bytes");
    // A link in place of the record's folder needs a folder as its target. Things that are not
    // links ignore the target.
    const std::filesystem::path target = c.own_path == record_folder           ? outside
                                         : c.standing == Standing::link_inside ? install / "b.pak"
                                                                               : outside / "victim.txt";
    // Links and devices depend on the system and the account, so such a case is skipped and its
    // name printed at the end, instead of failing the test or passing unnoticed.
    if (!put(c.standing, install / c.own_path, target)) {
      not_made.push_back(what);
      continue;
    }
    HttpClient http;
    Patcher patcher(install, http);
    const std::string failure =
        failure_of([&] { patcher.update_from_distribution(host.manifest_url(), platform_key()); });
    EXPECT_EQ(read_text(outside / "victim.txt"), "the victim's own bytes") << what;
    // Exactly one entry, the victim itself: a record written through the linked folder would show
    // up here as a second one. The empty braces are the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1) << what;
    EXPECT_EQ(read_text(install / "b.pak"), "bbb") << what;
    // A link at the part file's path that was merely renamed into place would still read as the
    // right bytes, so the entry itself is checked too.
    EXPECT_FALSE(is_link(install / "a.pak")) << what;
    if (!c.succeeds) {
      EXPECT_NE(failure, "no failure") << what;
      EXPECT_EQ(failure.find('\n'), std::string::npos) << what;
      continue;
    }
    EXPECT_EQ(failure, "no failure") << what;
    EXPECT_EQ(read_text(install / "a.pak"), new_a) << what;
    // The next checks find nothing wrong with the folder either.
    EXPECT_EQ(
        failure_of([&] {
          // The second run relies on the record instead of a full check. No download may follow,
          // and the outer call turns an exception into text so that the remaining cases still run.
          EXPECT_EQ(
              patcher.update_from_distribution(host.manifest_url(), platform_key(), {}, {}, FileCheck::trust_record)
                  .files_downloaded,
              0);
        }),
        "no failure")
        << what;
  }
  for (const std::string& what : not_made) {
    std::cout << "not made on this system: " << what << "\n";
  }
}

// A size of 0 means the manifest does not say; only the empty file's digest says no byte comes.
#ifndef _WIN32
// Another account swaps a folder of the install for a link to a folder of its choosing once the
// plan is made, before the files arrive: the update ends with one line, and nothing lands in the
// other folder.
TEST(InstallFolder, AFolderSwappedForALinkAfterThePlanLeadsNoWriteOutOfIt) {
  TempDir folder;
  const std::filesystem::path install = folder.path() / "game";
  const std::filesystem::path outside = folder.path() / "outside";
  std::filesystem::create_directories(outside);
  write_text(install / "data" / "a.pak", "old a");
  GameHost host({{"data/a.pak", "aaa"}, {"data/b.pak", "bbb"}});
  HttpClient http;
  Patcher patcher(install, http);
  bool swapped = false;
  // The patcher's own status line serves as the hook: the swap happens inside the update, between
  // the making of the plan and the first write.
  const auto swap_after_the_plan = [&](const std::string& line) {
    if (line.starts_with("Update plan:")) {
      std::filesystem::rename(install / "data", install / "data-moved");
      std::filesystem::create_directory_symlink(outside, install / "data");
      swapped = true;
    }
  };
  const std::string failure = failure_of(
      [&] { patcher.update_from_distribution(host.manifest_url(), platform_key(), {}, swap_after_the_plan); });
  // If the wording of the plan line changed, the swap would not happen and the checks below would
  // say nothing about it.
  ASSERT_TRUE(swapped);
  EXPECT_EQ(failure, "Not a folder (something else stands in its place): " + native_path_text(install / "data"));
  // Both files lie under data, so either of them would land here if the link were followed.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}
#endif

TEST(InstallFolder, AnEntryOfUnstatedSizeIsBoundedAgainstAnEndlessHost) {
  GameHost host(std::map<std::string, std::string>{});
  struct Case {
    std::string sha256;
    std::string failure;
  };
  // Both entries state size 0. With the empty file's digest that means zero bytes, so the first
  // byte is already too many; with another digest the size is unknown and the limit set below,
  // 1048576 bytes, applies.
  const std::vector<Case> cases = {
      {std::string(EMPTY_FILE_SHA256), "Download of stream.dat exceeds its manifest size (0 bytes)"},
      {sha256_hex("anything"),
       "Download of stream.dat exceeds 1048576 bytes, the most for a file whose size is not stated"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    HttpClient http;
    TransferLimits limits;
    limits.unsized_file_bytes = 1 << 20;
    Patcher patcher(folder.path() / "game", http, limits);
    host.manifest["files"] = {{{"path", "stream.dat"}, {"size", 0}, {"sha256", c.sha256}, {"url", ""}}};
    // The address of the manifest without its last component leads to the endless path. The entry
    // needs this URL of its own, as baseUrl with stream.dat would only give a 404.
    host.manifest["files"][0]["url"] = host.manifest_url().substr(0, host.manifest_url().rfind('/')) + "/files/endless";
    EXPECT_EQ(failure_of([&] { patcher.update_from_distribution(host.manifest_url(), platform_key()); }), c.failure);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "game" / "stream.dat.part"));
  }
}

TEST(InstallFolder, AnUpdateLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsFetched) {
  TempDir folder;
  GameHost host(std::map<std::string, std::string>{{"small.pak", "small"}});
  // 2 to the power of 50 bytes is 1024 TB in steps of 1024, and the five bytes of small.pak vanish
  // in the rounding. The host has no huge.pak, so an attempt to fetch it would fail with a
  // different message.
  host.manifest["files"].push_back(
      {{"path", "huge.pak"}, {"size", std::int64_t{1} << 50}, {"sha256", sha256_hex("huge")}});
  HttpClient http;
  Patcher patcher(folder.path() / "game", http);
  const std::string failure =
      failure_of([&] { patcher.update_from_distribution(host.manifest_url(), platform_key()); });
  const std::string start =
      "Not enough disk space in " + native_path_text(patcher.install_dir) + ": 1024.0 TB needed, ";
  // The free space differs from machine to machine, so only the text around it is compared.
  EXPECT_TRUE(failure.starts_with(start) && failure.ends_with(" free")) << failure;
  // small.pak is listed first and could be fetched without trouble; its absence shows that the
  // space is checked for the whole plan beforehand.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "game" / "small.pak"));
}

}  // namespace
}  // namespace carrowind
