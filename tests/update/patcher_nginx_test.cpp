// Installing and updating from a real static file server, as players do.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/sha256.hpp"
#include "update/patcher.hpp"
#include "publish.hpp"
#include "support/file_clock.hpp"
#include "support/nginx_server.hpp"
#include "support/published_files.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::NginxServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class NginxUpdateTest : public ::testing::Test {
 protected:
  // Publishes `files` (path to content) as a release for this system and gives the root manifest
  // URL.
  std::string publish(const std::string& version, const std::map<std::string, std::string>& files, bool tls = false) {
    return testing::publish_files(server.root(), tls ? server.https_url("") : server.http_url(""), version, files,
                                  "Orvek.bin");
  }

  NginxServer server;
  TempDir install;
};

TEST_F(NginxUpdateTest, InstallsThenDownloadsOnlyWhatChanged) {
  const std::string url = publish("1.0.0", {{"Orvek.bin", "#!/bin/sh\necho 1\n"},
                                            {"Paks/data.pak", std::string(700000, 'd')},
                                            {"Paks/keep.pak", "unchanged"}});
  HttpClient http;
  Patcher patcher(install.path() / "Orvek", http);
  std::vector<std::string> statuses;
  std::map<std::string, std::int64_t> last_done;
  std::map<std::string, std::int64_t> expected;
  const auto progress = [&](const std::string& path, std::int64_t done, std::int64_t total) {
    EXPECT_GT(done, last_done[path]);
    last_done[path] = done;
    expected[path] = total;
  };
  const auto status = [&](const std::string& line) { statuses.push_back(line); };

  UpdateResult first = patcher.update_from_distribution(url, platform_key(), progress, status);
  EXPECT_EQ(first.release_version, "1.0.0");
  EXPECT_EQ(first.files_downloaded, 3);
  EXPECT_EQ(first.missing_files, 3);
  EXPECT_EQ(statuses, std::vector<std::string>{"Update plan: 0/3 files already current (0 B), 3 files to download "
                                               "(683.6 KB)."});
  EXPECT_EQ(last_done["Paks/data.pak"], 700000);
  EXPECT_EQ(expected["Paks/data.pak"], 700000);
  EXPECT_EQ(read_text(install.path() / "Orvek" / "Paks" / "data.pak"), std::string(700000, 'd'));
#ifndef _WIN32
  const auto permissions = std::filesystem::status(install.path() / "Orvek" / "Orvek.bin").permissions();
  EXPECT_NE(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
#endif

  const std::string second_url = publish("1.1.0", {{"Orvek.bin", "#!/bin/sh\necho 2\n"},
                                                   {"Paks/data.pak", std::string(700000, 'd')},
                                                   {"Paks/keep.pak", "unchanged"},
                                                   {"Paks/new.pak", "new"}});
  ASSERT_EQ(second_url, url);
  last_done.clear();
  const UpdateResult second = patcher.update_from_distribution(url, platform_key(), progress, status);
  EXPECT_EQ(second.release_version, "1.1.0");
  EXPECT_EQ(second.files_downloaded, 2);
  EXPECT_EQ(second.changed_files, 1);
  EXPECT_EQ(second.missing_files, 1);
  EXPECT_EQ(second.files_skipped, 2);
  EXPECT_EQ((std::set<std::string>{"Orvek.bin", "Paks/new.pak"}),
            (std::set<std::string>{last_done.begin()->first, std::next(last_done.begin())->first}));
  EXPECT_EQ(last_done.size(), 2U);

  const UpdateResult third = patcher.update_from_distribution(url, platform_key());
  EXPECT_EQ(third.files_downloaded, 0);
  EXPECT_EQ(third.files_skipped, 4);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(install.path())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// The publisher gives large files a block index; an update of such a file from the real host
// fetches the blocks that changed, with range requests over TLS, and reuses the rest.
TEST_F(NginxUpdateTest, ALargeFileIsUpdatedInBlocks) {
  std::string pack(2 << 20, '\0');
  std::uint32_t state = 7;
  for (char& byte : pack) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24U);
  }
  const auto publish_pack = [&](const std::string& version, const std::string& content) {
    TempDir build;
    write_text(build.path() / "Paks" / "data.pak", content);
    write_text(build.path() / "small.txt", version);
    publish::GameRelease release;
    release.build_dir = build.path();
    release.platform = platform_key();
    release.release_version = version;
    release.site_dir = server.root();
    release.site_url = server.https_url("");
    release.block_index_from = 1 << 20;
    release.block_size = 4096;
    const publish::PublishedRelease published = publish::publish_game(release);
    const nlohmann::json manifest = nlohmann::json::parse(read_text(published.platform_manifest));
    EXPECT_EQ(manifest.at("blockIndexes").size(), 1U);
    EXPECT_TRUE(manifest.at("blockIndexes").contains("Paks/data.pak"));
    return published.root_manifest_url;
  };
  HttpClient http({server.ca_file()});
  Patcher patcher(install.path(), http);
  std::vector<std::string> statuses;
  const auto status = [&](const std::string& line) { statuses.push_back(line); };
  patcher.update_from_distribution(publish_pack("1.0.0", pack), platform_key(), {}, status);
  EXPECT_EQ(statuses.size(), 1U);  // the plan: nothing to reuse, nothing fetched in blocks

  std::string changed = pack.substr(0, 1000) + "inserted near the start" + pack.substr(1000);
  changed[1 << 20] = static_cast<char>(changed[1 << 20] ^ 1);
  statuses.clear();
  patcher.update_from_distribution(publish_pack("1.1.0", changed), platform_key(), {}, status);
  EXPECT_EQ(read_text(install.path() / "Paks" / "data.pak"), changed);
  ASSERT_EQ(statuses.size(), 2U);
  // Two blocks of 4 KiB changed: 8.0 KB fetched.
  EXPECT_EQ(statuses[1], "Fetched Paks/data.pak in blocks: 8.0 KB fetched, " +
                             format_bytes(static_cast<std::int64_t>(changed.size()) - 8192) + " reused.");
}

// Files below the size from which the manifest names their index have one too, where the
// manifest's block index folder says: a small edit of one fetches its blocks, told in one line for
// all of them. A file of text, which a host that compresses sends for a fraction of its size, is
// fetched whole, as is one with nothing in common with its older version.
TEST_F(NginxUpdateTest, SmallFilesAreUpdatedInBlocksWhereThatCostsLess) {
  const std::string random = testing::random_bytes(64 << 10, 3);
  std::string text;
  while (text.size() < (64 << 10)) {
    text += "unit = { name = \"worker\", size = \"small\", icon = \"worker.png\" },\n";
  }
  const std::string renewed = testing::random_bytes(48 << 10, 4);
  const std::map<std::string, std::string> first = {
      {"random.bin", random}, {"text.lua", text}, {"renewed.bin", testing::random_bytes(48 << 10, 5)}};
  HttpClient http;
  Patcher patcher(install.path(), http);
  std::vector<std::string> statuses;
  const auto status = [&](const std::string& line) { statuses.push_back(line); };
  const std::string url = publish("1.0.0", first);
  const nlohmann::json manifest =
      nlohmann::json::parse(read_text(server.root() / "game/releases/1.0.0" / platform_key() / "manifest.json"));
  EXPECT_FALSE(manifest.contains("blockIndexes"));
  EXPECT_EQ(manifest.at("blockIndexFolder").at("from"), 4096);
  patcher.update_from_distribution(url, platform_key(), {}, status);

  std::map<std::string, std::string> second = first;
  second["random.bin"][30000] = static_cast<char>(second["random.bin"][30000] ^ 1);
  second["text.lua"][30000] = 'X';
  second["renewed.bin"] = renewed;
  statuses.clear();
  EXPECT_EQ(patcher.update_from_distribution(publish("1.1.0", second), platform_key(), {}, status).files_downloaded, 3);
  for (const auto& [path, content] : second) {
    EXPECT_EQ(read_text(install.path() / path), content) << path;
  }
  // The plan, then one line for the one file fetched in blocks: one block of 1 KiB.
  EXPECT_EQ(statuses,
            (std::vector<std::string>{statuses.at(0), "Fetched 1 files in blocks: 1.0 KB fetched, 63.0 KB reused."}));
}

// An automatic check asks the host only whether the manifests changed; a new publish is seen at
// the next check.
TEST_F(NginxUpdateTest, AnAutomaticCheckAsksWhetherTheManifestsChanged) {
  const std::string url = publish("1.0.0", {{"Orvek.bin", "game 1"}}, /*tls=*/true);
  HttpClient http({server.ca_file()});
  Patcher patcher(install.path(), http);
  patcher.update_from_distribution(url, platform_key());
  const std::filesystem::path kept = install.path() / ".carrowind-updater" / "manifests";
  EXPECT_TRUE(std::filesystem::exists(kept / "root.body"));
  EXPECT_TRUE(std::filesystem::exists(kept / "platform.body"));

  // Bytes that are no manifest, at the root's time and size: to the host (nginx validates by
  // both) the root has not changed, so only a check that used its kept copy can succeed.
  const std::filesystem::path root = server.root() / "game" / "latest" / "manifest.json";
  const auto written = std::filesystem::last_write_time(root);
  write_text(root, std::string(std::filesystem::file_size(root), '#'));
  std::filesystem::last_write_time(root, written);
  EXPECT_EQ(patcher.update_from_distribution(url, platform_key(), {}, {}, FileCheck::trust_record).release_version,
            "1.0.0");
  // The player's own update asks afresh.
  EXPECT_THROW(patcher.update_from_distribution(url, platform_key()), DataError);

  publish("1.1.0", {{"Orvek.bin", "game 2"}}, /*tls=*/true);
  const UpdateResult next = patcher.update_from_distribution(url, platform_key(), {}, {}, FileCheck::trust_record);
  EXPECT_EQ(next.release_version, "1.1.0");
  EXPECT_EQ(read_text(install.path() / "Orvek.bin"), "game 2");
}

// A check that finds the release the last update left, its files untouched, answers without
// reading the platform manifest again; anything else it would have to know is read as before.
TEST_F(NginxUpdateTest, AnUnchangedReleaseWithUntouchedFilesIsCurrentUnread) {
  const std::string url = publish("1.0.0", {{"Orvek.bin", "game 1"}, {"Paks/a.pak", "pak 1"}});
  HttpClient http;
  Patcher patcher(install.path(), http);
  const auto check = [&] {
    return patcher.update_from_distribution(url, platform_key(), {}, {}, FileCheck::trust_record);
  };
  // The record cannot vouch for a file written in its own tick of the file system's clock: once
  // the clock is past the files an update wrote, a check reads them again and records them anew.
  const auto settle = [&] {
    for (const char* file : {"Orvek.bin", "Paks/a.pak"}) {
      testing::wait_for_file_clock_past(install.path(), install.path() / file);
    }
    check();
  };
  patcher.update_from_distribution(url, platform_key());
  settle();

  const UpdateResult unread = check();
  EXPECT_FALSE(unread.manifest.has_value());
  EXPECT_EQ(unread.release_version, "1.0.0");
  EXPECT_EQ(unread.files_checked, 2);
  EXPECT_EQ(unread.files_skipped, 2);
  EXPECT_EQ(unread.bytes_total, 11);
  EXPECT_EQ(unread.files_downloaded, 0);

  const std::filesystem::path record = install.path() / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a file changed behind the launcher's back", [&] { write_text(install.path() / "Paks/a.pak", "pak X"); }},
      {"the record gone", [&] { std::filesystem::remove(record); }},
      {"the record rewritten", [&] { write_text(record, read_text(record) + " "); }},
      {"a new release",
       [&] {
         publish("1.1.0", {{"Orvek.bin", "game 2"}, {"Paks/a.pak", "pak 1"}});
       }},
  };
  for (const auto& [change, make] : changes) {
    make();
    EXPECT_TRUE(check().manifest.has_value()) << change;
    EXPECT_EQ(read_text(install.path() / "Paks/a.pak"), "pak 1") << change;
    settle();
    EXPECT_FALSE(check().manifest.has_value()) << change;
  }
  EXPECT_EQ(read_text(install.path() / "Orvek.bin"), "game 2");
}

// A new release's platform manifest comes as the lines that changed since the one kept, which the
// launcher makes into the new manifest and checks against the digest the root names; without the
// delta it is fetched whole.
TEST_F(NginxUpdateTest, ANewReleasesManifestComesAsTheDeltaOfTheOneKept) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    files["Data/f-" + std::to_string(i)] = "content " + std::to_string(i);
  }
  HttpClient http;
  Patcher patcher(install.path(), http);
  patcher.update_from_distribution(publish("1.0.0", files), platform_key());
  const auto requested = [&] {
    std::vector<std::string> uris;
    if (server.access_log()) {
      std::istringstream log(read_text(*server.access_log()));
      for (std::string protocol, connection, reused, uri; log >> protocol >> connection >> reused >> uri;) {
        uris.push_back(uri.substr(uri.find("/game/") + 1));
      }
      write_text(*server.access_log(), "");
    }
    return uris;
  };
  requested();
  const std::filesystem::path kept = install.path() / VERIFIED_FILES_FOLDER / "manifests" / "platform.body";
  // The automatic check and the player's update alike, each with a file changed and one added.
  for (const auto& [check, version, changed, added] :
       {std::tuple(FileCheck::trust_record, "1.1.0", "Data/f-7", "Data/f-300"),
        std::tuple(FileCheck::full, "1.2.0", "Data/f-9", "Data/f-301")}) {
    files[changed] = "changed";
    files[added] = "added";
    const std::string url = publish(version, files);
    EXPECT_EQ(patcher.update_from_distribution(url, platform_key(), {}, {}, check).files_downloaded, 2);
    const std::string folder = std::string("game/releases/") + version + "/" + platform_key();
    EXPECT_EQ(read_text(kept), read_text(server.root() / folder / "manifest.json"));
    if (server.access_log()) {
      const std::vector<std::string> uris = requested();
      EXPECT_EQ(std::set<std::string>(uris.begin(), uris.end()),
                (std::set<std::string>{"game/latest/manifest.json", folder + "/manifest-delta.jsonl",
                                       folder + "/files/" + changed, folder + "/files/" + added}));
    }
  }
  // A host that lost the delta still serves the manifest.
  files["Data/f-8"] = "changed too";
  const std::string url = publish("1.3.0", files);
  std::filesystem::remove(server.root() / "game/releases/1.3.0" / platform_key() / "manifest-delta.jsonl");
  EXPECT_EQ(patcher.update_from_distribution(url, platform_key()).files_downloaded, 1);
  EXPECT_EQ(read_text(install.path() / "Data/f-8"), "changed too");
  EXPECT_EQ(read_text(kept), read_text(server.root() / "game/releases/1.3.0" / platform_key() / "manifest.json"));
}

TEST_F(NginxUpdateTest, TrustsOnlyTheCertificateAuthorityItIsGiven) {
  const std::string url = publish("2.0.0", {{"Orvek.bin", "game"}}, /*tls=*/true);
  HttpClient trusting({server.ca_file()});
  Patcher patcher(install.path() / "Orvek", trusting);
  EXPECT_EQ(patcher.update_from_distribution(url, platform_key()).files_downloaded, 1);

  HttpClient unrelated({server.unrelated_ca_file()});
  Patcher untrusting(install.path() / "Other", unrelated);
  EXPECT_THROW(untrusting.update_from_distribution(url, platform_key()), HttpTransportError);
#ifndef _WIN32
  // Wine's TLS does not check a server's certificate against the system's store on its own;
  // Windows itself does.
  HttpClient system_store;
  Patcher by_system_store(install.path() / "Third", system_store);
  EXPECT_THROW(by_system_store.update_from_distribution(url, platform_key()), HttpTransportError);
#endif
}

// Over TLS the files of an update travel at once as HTTP/2 streams of one connection, where the
// host speaks it (nginx does; Windows' libcurl here speaks HTTP/1.1 only, one connection a file).
TEST_F(NginxUpdateTest, ManyFilesTravelAtOnceOverOneConnection) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) {
    files["Paks/part" + std::to_string(i) + ".pak"] = std::string(static_cast<std::size_t>(1000 * i), 'p');
  }
  const std::string url = publish("1.0.0", files, true);
  HttpClientOptions options;
  options.ca_file = server.ca_file();
  HttpClient http(options);
  Patcher patcher(install.path(), http);
  EXPECT_EQ(patcher.update_from_distribution(url, platform_key()).files_downloaded, 40);
  for (const auto& [path, content] : files) {
    EXPECT_EQ(read_text(install.path() / path), content) << path;
  }
  if (!server.access_log()) {
    return;
  }
  // The manifests come first, over HTTP/1.1 (they resume TLS sessions, see the next test).
  std::set<std::string> connections;
  int file_requests = 0;
  std::istringstream log(read_text(*server.access_log()));
  for (std::string protocol, connection, reused, uri; log >> protocol >> connection >> reused >> uri;) {
    if (uri.find("/files/Paks/") != std::string::npos) {
      EXPECT_EQ(protocol, "HTTP/2.0") << uri;
      connections.insert(connection);
      ++file_requests;
    } else {
      EXPECT_EQ(protocol, "HTTP/1.1") << uri;
    }
  }
  EXPECT_EQ(file_requests, 40);
  EXPECT_EQ(connections.size(), 1U);
}

// The periodic check makes a client of its own each time; its manifests resume the TLS session of
// the client before it rather than make a full handshake, where the host keeps sessions.
TEST_F(NginxUpdateTest, ACheckResumesTheTlsSessionOfTheClientBeforeIt) {
  const std::string url = publish("1.0.0", {{"a.txt", "a"}}, true);
  HttpClientOptions options;
  options.ca_file = server.ca_file();
  const auto update = [&](FileCheck check) {
    HttpClient http(options);
    Patcher patcher(install.path(), http);
    return patcher.update_from_distribution(url, platform_key(), {}, {}, check);
  };
  EXPECT_EQ(update(FileCheck::full).files_downloaded, 1);
  if (!server.access_log()) {
    return;
  }
  write_text(*server.access_log(), "");
  EXPECT_EQ(update(FileCheck::trust_record).files_downloaded, 0);
  int requests = 0;
  std::istringstream log(read_text(*server.access_log()));
  for (std::string protocol, connection, reused, uri; log >> protocol >> connection >> reused >> uri; ++requests) {
    EXPECT_EQ(protocol, "HTTP/1.1") << uri;
    EXPECT_EQ(reused, "r") << uri;
  }
  // Only the root: the platform manifest it pins is the one kept.
  EXPECT_EQ(requests, 1);
}

TEST_F(NginxUpdateTest, AMissingFileFailsWithTheStatusAndKeepsEarlierFiles) {
  const std::string url = publish("1.0.0", {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  std::filesystem::remove(server.root() / "game/releases/1.0.0" / platform_key() / "files/b.txt");
  HttpClient http;
  Patcher patcher(install.path(), http);
  try {
    patcher.update_from_distribution(url, platform_key());
    FAIL() << "no failure";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(std::string(error.what()).rfind("HTTP 404 Not Found (http://127.0.0.1:", 0), 0U) << error.what();
  }
  EXPECT_EQ(read_text(install.path() / "a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(install.path() / "b.txt.part"));
  EXPECT_FALSE(std::filesystem::exists(install.path() / "c.txt"));
}

// The files of an update go a stretch of its work list at a time: a fresh install of a game of a
// million files holds a stretch of their entries. The first failure ends the update in its stretch,
// the files of the stretches before it in place and recorded.
TEST_F(NginxUpdateTest, FilesGoAStretchAtATime) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) {
    files["f-" + std::to_string(i)] = "content " + std::to_string(i);
  }
  HttpClient http;
  Patcher patcher(install.path(), http, {.files_at_once = 2, .files_a_stretch = 3});
  EXPECT_EQ(patcher.update_from_distribution(publish("1.0.0", files), platform_key()).files_downloaded, 10);
  for (const auto& [path, content] : files) {
    EXPECT_EQ(read_text(install.path() / path), content) << path;
  }
  // Recorded in manifest order, from every stretch.
  std::istringstream record(read_text(install.path() / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME));
  std::vector<std::string> recorded;
  std::string line;
  std::getline(record, line);
  while (std::getline(record, line)) {
    recorded.push_back(nlohmann::json::parse(line).at(0));
  }
  std::vector<std::string> paths;
  for (const auto& [path, content] : files) {
    paths.push_back(path);
  }
  EXPECT_EQ(recorded, paths);
  for (const char* changed : {"f-1", "f-4", "f-7", "f-8"}) {
    files[changed] = std::string("new ") + changed;
  }
  const std::string url = publish("1.1.0", files);
  std::filesystem::remove(server.root() / "game/releases/1.1.0" / platform_key() / "files/f-7");
  EXPECT_THROW(patcher.update_from_distribution(url, platform_key()), HttpStatusError);
  EXPECT_EQ(read_text(install.path() / "f-4"), "new f-4");
  EXPECT_EQ(read_text(install.path() / "f-7"), "content 7");
  write_text(server.root() / "game/releases/1.1.0" / platform_key() / "files/f-7", "new f-7");
  for (const char* file : {"f-1", "f-4"}) {
    testing::wait_for_file_clock_past(install.path(), install.path() / file);
  }
  // What went into place is recorded: the automatic check fetches only what did not.
  const UpdateResult rest = patcher.update_from_distribution(url, platform_key(), {}, {}, FileCheck::trust_record);
  EXPECT_EQ(rest.files_downloaded, 2);
  EXPECT_EQ(rest.files_skipped, 8);
  EXPECT_EQ(read_text(install.path() / "f-8"), "new f-8");
  EXPECT_FALSE(std::filesystem::exists(install.path() / VERIFIED_FILES_FOLDER / "work-list.jsonl"));
}

TEST_F(NginxUpdateTest, FollowsTheRootManifestToThePlatformAndChecksIt) {
  write_text(server.root() / "single.json",
             R"({"releaseVersion": "3.0", "platforms": {"linux": {}}, "files": [], "platform": "mac"})");
  write_text(server.root() / "list.json", "[1, 2]");
  write_text(server.root() / "broken.json", "{\"releaseVersion\": ");
  write_text(server.root() / "root.json",
             R"({"releaseVersion": "4.0", "platforms": {"linux": {"path": "platform/linux.json"}}})");
  write_text(server.root() / "platform" / "linux.json", R"({"releaseVersion": "ignored", "files": []})");
  write_text(server.root() / "to-list.json", R"({"version": "1", "platforms": {"linux": {"path": "list.json"}}})");
  write_text(server.root() / "deep.json", "{\"files\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  write_text(server.root() / "to-deep.json", R"({"version": "1", "platforms": {"linux": {"path": "deep.json"}}})");
  write_text(server.root() / "huge.json", R"({"releaseVersion": "1", "files": [{"size": 1e999}]})");
  HttpClient http;
  Patcher patcher(install.path(), http);

  EXPECT_EQ(patcher.fetch_platform_manifest(server.http_url("/root.json"), "linux").release_version, "4.0");
  const std::pair<std::string, std::string> failures[] = {
      {"/single.json", "Manifest platform mac does not match this client platform linux"},
      {"/list.json", "Manifest at " + server.http_url("/list.json") + " is not a JSON object"},
      // A signed CDN link carries its token in the query, which no message repeats.
      {"/list.json?token=secret", "Manifest at " + server.http_url("/list.json") + " is not a JSON object"},
      {"/broken.json?token=secret", "Invalid JSON at byte 20 of " + server.http_url("/broken.json")},
      {"/broken.json", "Invalid JSON at byte 20 of " + server.http_url("/broken.json")},
      {"/to-list.json", "Platform manifest is not a JSON object"},
      {"/deep.json", "Manifest at " + server.http_url("/deep.json") + " is nested too deeply"},
      {"/to-deep.json", "Manifest at " + server.http_url("/deep.json") + " is nested too deeply"},
      {"/huge.json", "Manifest at " + server.http_url("/huge.json") + " holds a number too large to read"},
  };
  for (const auto& [path, message] : failures) {
    try {
      patcher.fetch_platform_manifest(server.http_url(path), "linux");
      ADD_FAILURE() << path;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// File names join baseUrl as names, not as URLs: "#", "?", "%" and every other character that
// would mean something in a URL are percent-encoded. A `url` member is a URL: the client sends
// what a URL cannot carry as it is percent-encoded, as a browser does, and leaves escapes a
// manifest wrote itself alone.
TEST_F(NginxUpdateTest, NamesWithSpacesAndLettersBeyondAsciiInstallFromBaseUrl) {
  std::map<std::string, std::string> served = {
      {"Movies/Intro Movie.mp4", "movie"},    {"Paks/Café.pak", "café"}, {"Paks/Ünïcödé Wörld.pak", "world"},
      {"Sounds/C#.ogg", "c sharp"},           {"100%.pak", "full"},      {"50% off [v2].pak", "sale"},
      {"Paks/it's (1)+=&;,!$@~.pak", "marks"}};
  // Windows allows no "?" in a file name (nor "*" or ":", which are left to the unit test).
  if (current_platform() != Platform::windows) {
    served.emplace("a?b.pak", "question");
  }
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, content] : served) {
    write_text(server.root() / "files" / path_from_utf8(path), content);
    files.push_back({{"path", path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
  }
  // Given by `url`, once escaped by the publisher and once as written.
  files.push_back({{"path", "Movies/Trailer.mp4"},
                   {"size", 5},
                   {"sha256", sha256_hex("movie")},
                   {"url", server.http_url("/files/Movies/Intro%20Movie.mp4")}});
  files.push_back({{"path", "Paks/Copy.pak"},
                   {"size", 5},
                   {"sha256", sha256_hex("café")},
                   {"url", server.http_url("/files/Paks/Café.pak")}});
  write_text(
      server.root() / "manifest.json",
      nlohmann::json{{"releaseVersion", "1.0"}, {"baseUrl", server.http_url("/files/")}, {"files", files}}.dump());
  HttpClient http;
  Patcher patcher(install.path(), http);
  EXPECT_EQ(patcher.update_from_distribution(server.http_url("/manifest.json"), "linux").files_downloaded,
            static_cast<int>(served.size()) + 2);
  for (const auto& [path, content] : served) {
    EXPECT_EQ(read_text(install.path() / path_from_utf8(path)), content) << path;
  }
  EXPECT_EQ(read_text(install.path() / "Movies/Trailer.mp4"), "movie");
  EXPECT_EQ(read_text(install.path() / "Paks/Copy.pak"), "café");
}

// A download that starts on HTTPS never continues in the clear, at whichever hop of a redirect
// chain the host tries it.
TEST_F(NginxUpdateTest, RedirectsNeverLeaveHttpsForHttp) {
  write_text(server.root() / "root.json", R"({"releaseVersion": "4.0", "files": []})");
  HttpClient http({server.ca_file()});
  Patcher patcher(install.path(), http);
  EXPECT_EQ(patcher.fetch_platform_manifest(server.https_url("/redirect-to-https/root.json"), "linux").release_version,
            "4.0");
  EXPECT_EQ(patcher.fetch_platform_manifest(server.http_url("/redirect-to-https/root.json"), "linux").release_version,
            "4.0");
  for (const std::string& start : {server.https_url("/redirect-to-http/root.json?key=secret"),
                                   server.http_url("/redirect-to-https/redirect-to-http/root.json")}) {
    try {
      patcher.fetch_platform_manifest(start, "linux");
      ADD_FAILURE() << start;
    } catch (const HttpTransportError& error) {
      EXPECT_EQ(std::string(error.what()), "Refused a redirect from HTTPS to HTTP: " + server.http_url("/root.json") +
                                               " (" + url_for_messages(start) + ")");
    }
  }
}

TEST_F(NginxUpdateTest, VerifyFindsADamagedPublication) {
  const std::string url = publish("1.0.0", {{"a.txt", "a"}, {"dir/b c.txt", "bc"}});
  HttpClient http;
  EXPECT_TRUE(publish::verify_distribution(url, platform_key(), http).problems.empty());
  write_text(server.root() / "game/releases/1.0.0" / platform_key() / "files/a.txt", "changed");
  const auto report = publish::verify_distribution(url, platform_key(), http);
  EXPECT_EQ(report.files, 2);
  ASSERT_EQ(report.problems.size(), 2U);
  EXPECT_EQ(report.problems[0].rfind("a.txt: size 7 differs", 0), 0U) << report.problems[0];
}

}  // namespace
}  // namespace carrowind
