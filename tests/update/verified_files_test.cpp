// The record of verified files: an automatic check trusts it for files nothing has touched, and
// for nothing else.
#include "update/verified_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "base/paths.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "update/patcher.hpp"
#include "support/fault_server.hpp"
#include "support/file_clock.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::TempDir;
using testing::wait_for_file_clock_past;
using testing::write_text;

ManifestFile entry(const std::string& path, std::int64_t size, const std::string& sha256, const std::string& url = "") {
  return ManifestFile::from_dict({{"path", path}, {"size", size}, {"sha256", sha256}, {"url", url}}, 0);
}

std::filesystem::path resolved(const std::filesystem::path& path) { return std::filesystem::canonical(path); }

class VerifiedFilesTest : public ::testing::Test {
 protected:
  // The game holds "abc" while the manifest wants "xyz" of the same size; the record, saved after
  // the file was last touched, says the file holds "xyz". Only a check that reads sees the truth.
  void SetUp() override {
    prepare();
    manifest.files.push_back(entry("Paks/data.pak", 3, sha256_hex("xyz")));
  }

  void prepare() {
    write_text(install_dir() / "Paks" / "data.pak", "abc");
    wait_for_file_clock_past(folder.path(), install_dir() / "Paks" / "data.pak");
    VerifiedFiles record(resolved(install_dir()));
    record.remember(data_pak(), file_stamp(data_pak()).value(), sha256_hex("xyz"));
    record.save();
  }

  std::filesystem::path install_dir() const { return folder.path() / "game"; }
  std::filesystem::path data_pak() const { return resolved(install_dir()) / "Paks" / "data.pak"; }
  std::filesystem::path record_path() const { return install_dir() / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME; }

  bool trusted_without_reading() {
    const UpdatePlan plan = Patcher(install_dir(), http).plan_update(manifest, FileCheck::trust_record);
    EXPECT_EQ(plan.files_checked, 1);
    // An update loads the record before it knows how many files the manifest lists, for far more,
    // and limits it once it knows: that must vouch as loading it for the count does.
    VerifiedFiles loaded_early = VerifiedFiles::load(resolved(install_dir()), 1000);
    loaded_early.limit_to(manifest.files.size());
    const VerifiedFiles loaded = VerifiedFiles::load(resolved(install_dir()), manifest.files.size());
    const std::optional<FileStamp> stamp = file_stamp(data_pak());
    EXPECT_EQ(loaded_early.size(), loaded.size());
    EXPECT_EQ(stamp ? loaded_early.digest_of(data_pak(), *stamp) : std::nullopt,
              stamp ? loaded.digest_of(data_pak(), *stamp) : std::nullopt);
    return plan.files_skipped == 1;
  }

  TempDir folder;
  HttpClient http;
  Manifest manifest;
};

TEST_F(VerifiedFilesTest, AnAutomaticCheckTrustsTheRecordThePlayersCheckReads) {
  EXPECT_TRUE(trusted_without_reading());
  const UpdatePlan full = Patcher(install_dir(), http).plan_update(manifest, FileCheck::full);
  EXPECT_EQ(full.changed_files, 1);
  // The check that read the file replaced the record with what it found.
  EXPECT_FALSE(trusted_without_reading());
}

// A new build of a file the record knows: the recorded digest answers, so an update of a large
// pack reads nothing to find that it changed. Here the record is wrong on purpose, which only the
// full check sees.
TEST_F(VerifiedFilesTest, AnAutomaticCheckTakesTheRecordsDigestForAChangedBuild) {
  manifest.files = {entry("Paks/data.pak", 3, sha256_hex("abc"))};
  EXPECT_EQ(Patcher(install_dir(), http).plan_update(manifest, FileCheck::trust_record).changed_files, 1);
  EXPECT_EQ(Patcher(install_dir(), http).plan_update(manifest, FileCheck::full).files_skipped, 1);
}

// Another program that writes the file and sets its modification time back is still seen: the
// change time moves on every write and cannot be set. So is a file replaced by another one.
TEST_F(VerifiedFilesTest, FilesTouchedSinceAreReadAgain) {
  const auto modified = std::filesystem::last_write_time(data_pak());
  write_text(data_pak(), "abd");
  std::filesystem::last_write_time(data_pak(), modified);
  EXPECT_FALSE(trusted_without_reading());

  prepare();
  ASSERT_TRUE(trusted_without_reading());
  write_text(install_dir() / "other.pak", "abc");
  std::filesystem::last_write_time(install_dir() / "other.pak", modified);
  ASSERT_FALSE(rename_file(install_dir() / "other.pak", data_pak()));
  EXPECT_FALSE(trusted_without_reading());
}

// A file written in the same tick of the file system's clock as the record may have changed
// after it was verified without its times showing it.
TEST_F(VerifiedFilesTest, FilesAsNewAsTheRecordAreReadAgain) {
  VerifiedFiles record(resolved(install_dir()));
  record.remember(data_pak(), file_stamp(data_pak()).value(), sha256_hex("xyz"));
  // The record's time set back to the file's own, as if both were written in one tick.
  record.save();
  std::filesystem::last_write_time(record_path(), std::filesystem::last_write_time(data_pak()));
  EXPECT_FALSE(trusted_without_reading());
}

// Anything but the record this launcher wrote for this folder vouches for nothing.
TEST_F(VerifiedFilesTest, DamagedOrForeignRecordsVouchForNothing) {
  const nlohmann::json sound = nlohmann::json::parse(testing::read_text(record_path()));
  ASSERT_TRUE(trusted_without_reading());
  const auto with = [&](const char* member, const nlohmann::json& value) {
    nlohmann::json damaged = sound;
    damaged[member] = value;
    return damaged.dump();
  };
  const std::vector<std::pair<std::string, std::function<std::string()>>> damages = {
      {"not JSON", [] { return std::string("{\"format\": \"carrowind-verified-files 2\", \"fol"); }},
      {"a list", [] { return std::string("[]"); }},
      {"empty", [] { return std::string(); }},
      {"another format", [&] { return with("format", "carrowind-verified-files 3"); }},
      {"the first format, written before the files it named were flushed",
       [&] {
         nlohmann::json damaged = sound;
         damaged["format"] = "carrowind-verified-files 1";
         damaged["boot"] = "a run of the system";
         return damaged.dump();
       }},
      {"another folder", [&] { return with("folder", "/elsewhere/game"); }},
      {"no files", [&] { return with("files", nullptr); }},
      {"a short entry",
       [&] {
         nlohmann::json damaged = sound;
         damaged["files"][0].erase(damaged["files"][0].size() - 1);
         return damaged.dump();
       }},
      {"a long entry",
       [&] {
         nlohmann::json damaged = sound;
         damaged["files"][0].push_back(1);
         return damaged.dump();
       }},
      {"a member twice", [&] { return "{\"format\":\"carrowind-verified-files 2\"," + sound.dump().substr(1); }},
      {"a size as text",
       [&] {
         nlohmann::json damaged = sound;
         damaged["files"][0][1] = "3";
         return damaged.dump();
       }},
      {"a negative inode",
       [&] {
         nlohmann::json damaged = sound;
         damaged["files"][0][5] = -1;
         return damaged.dump();
       }},
      {"nested without end", [] { return std::string(100000, '['); }},
      {"a member it does not write", [&] { return with("note", "x"); }},
      {"more than twice the entries the manifest lists files",
       [&] {
         nlohmann::json damaged = sound;
         for (const char* other : {"Paks/other.pak", "Paks/third.pak"}) {
           damaged["files"].push_back(damaged["files"][0]);
           damaged["files"].back()[0] = other;
         }
         return damaged.dump();
       }},
      {"larger than a record of two files can be",
       [&] { return sound.dump() + std::string(verified_files_record_limit(2), ' '); }},
  };
  for (const auto& [what, text] : damages) {
    replace_file(record_path(), text());
    wait_for_file_clock_past(folder.path(), data_pak());
    EXPECT_FALSE(trusted_without_reading()) << what;
    prepare();
  }
#ifndef _WIN32
  // A sound record, or its folder, reached through a link was put there by someone else.
  const std::filesystem::path record_folder = record_path().parent_path();
  for (const std::filesystem::path& linked : {record_path(), record_folder}) {
    const std::filesystem::path elsewhere = folder.path() / "elsewhere";
    std::filesystem::rename(linked, elsewhere);
    std::filesystem::create_symlink(elsewhere, linked);
    EXPECT_FALSE(trusted_without_reading()) << linked;
    std::filesystem::remove(linked);
    std::filesystem::rename(elsewhere, linked);
    ASSERT_TRUE(trusted_without_reading());
  }
#endif
}

// A game folder copied with its record, its times kept, is another folder with other files.
// The record of the release before, which listed a file this one no longer does, still vouches
// for the files both list: a release of fewer files costs no file read again.
TEST_F(VerifiedFilesTest, TheRecordOfAReleaseOfMoreFilesStillVouches) {
  write_text(install_dir() / "Paks" / "dropped.pak", "gone");
  const std::filesystem::path dropped = resolved(install_dir()) / "Paks" / "dropped.pak";
  wait_for_file_clock_past(folder.path(), dropped);
  VerifiedFiles record(resolved(install_dir()));
  record.remember(data_pak(), file_stamp(data_pak()).value(), sha256_hex("xyz"));
  record.remember(dropped, file_stamp(dropped).value(), sha256_hex("gone"));
  record.save();
  EXPECT_TRUE(trusted_without_reading());
}

TEST_F(VerifiedFilesTest, ARecordCopiedWithItsFolderVouchesForNothing) {
  const std::filesystem::path copy = folder.path() / "copy";
  std::filesystem::copy(install_dir(), copy, std::filesystem::copy_options::recursive);
  std::filesystem::last_write_time(copy / "Paks" / "data.pak", std::filesystem::last_write_time(data_pak()));
  std::filesystem::last_write_time(copy / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME,
                                   std::filesystem::last_write_time(record_path()));
  const UpdatePlan plan = Patcher(copy, http).plan_update(manifest, FileCheck::trust_record);
  EXPECT_EQ(plan.changed_files, 1);
}

// What arrives is recorded with the stamp it has in place, so that the next automatic check
// reads nothing; a download that fails keeps what arrived before it.
TEST_F(VerifiedFilesTest, DownloadedFilesAreRecorded) {
  testing::FaultServer server;
  server.server().Get("/new.pak", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("new", "application/octet-stream");
  });
  Manifest update;
  update.files = {entry("new.pak", 3, sha256_hex("new"), server.url("/new.pak")),
                  entry("broken.pak", 3, sha256_hex("old"), server.url("/new.pak"))};
  Patcher patcher(install_dir(), http);
  EXPECT_THROW(patcher.download(update, update.files), DataError);

  // As if the record had been saved a while after the download.
  const std::filesystem::path new_pak = resolved(install_dir()) / "new.pak";
  wait_for_file_clock_past(folder.path(), record_path());
  replace_file(record_path(), testing::read_text(record_path()));
  const VerifiedFiles record = VerifiedFiles::load(resolved(install_dir()), 10);
  EXPECT_EQ(record.digest_of(new_pak, file_stamp(new_pak).value()), sha256_hex("new"));
  // What was recorded before the download stays.
  EXPECT_EQ(record.digest_of(data_pak(), file_stamp(data_pak()).value()), sha256_hex("xyz"));
}

// Names with spaces, letters beyond ASCII and (where the system allows them) quotes and
// backslashes, in a folder named so too, are read back from the record as they were written.
TEST(VerifiedFilesRecord, NamesOfEveryKindAreReadBackAsWritten) {
#ifdef _WIN32
  const char* const folder_name = "Gäme 1";
  const std::vector<const char*> names = {"a b.pak", "Übung/ñ.pak", "plain.pak"};
#else
  const char* const folder_name = "Gäme \"1\"";
  const std::vector<const char*> names = {"a \"b\".pak", "c\\d.pak", "Übung/ñ.pak", "plain.pak"};
#endif
  TempDir folder;
  const std::filesystem::path install = folder.path() / path_from_utf8(folder_name);
  std::vector<std::filesystem::path> files;
  for (const char* name : names) {
    files.push_back(install / path_from_utf8(name));
    write_text(files.back(), name);
  }
  wait_for_file_clock_past(folder.path(), files.back());
  const std::filesystem::path resolved_install = resolved(install);
  VerifiedFiles record(resolved_install);
  for (const std::filesystem::path& file : files) {
    record.remember(resolved(file), file_stamp(file).value(), sha256_file(file));
  }
  record.save();
  EXPECT_TRUE(nlohmann::json::accept(testing::read_text(record.record_path())));
  wait_for_file_clock_past(folder.path(), record.record_path());
  replace_file(record.record_path(), testing::read_text(record.record_path()));
  const VerifiedFiles loaded = VerifiedFiles::load(resolved_install, files.size());
  ASSERT_EQ(loaded.size(), files.size());
  for (const std::filesystem::path& file : files) {
    EXPECT_EQ(loaded.digest_of(resolved(file), file_stamp(file).value()), sha256_file(file)) << file;
  }
}

}  // namespace
}  // namespace carrowind
