// The record of verified files: an automatic check trusts it for files nothing has touched, and
// for nothing else.
#include "update/verified_files.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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
  const std::string sound = testing::read_text(record_path());
  const std::string header = sound.substr(0, sound.find('\n'));
  const nlohmann::json entry = nlohmann::json::parse(sound.substr(header.size() + 1));
  ASSERT_TRUE(trusted_without_reading());
  const auto with_header = [&](const char* member, const nlohmann::json& value) {
    nlohmann::json damaged = nlohmann::json::parse(header);
    damaged[member] = value;
    return damaged.dump() + "\n" + entry.dump() + "\n";
  };
  const auto with_entry = [&](const std::function<void(nlohmann::json&)>& damage) {
    nlohmann::json damaged = entry;
    damage(damaged);
    return header + "\n" + damaged.dump() + "\n";
  };
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"not JSON", "{\"format\": \"carrowind-verified-files 3\", \"fol"},
      {"a list", "[]\n" + entry.dump() + "\n"},
      {"empty", ""},
      {"no first line", entry.dump() + "\n"},
      {"another format", with_header("format", "carrowind-verified-files 4")},
      {"the second format, one document", nlohmann::json{{"files", {entry}},
                                                         {"folder", nlohmann::json::parse(header)["folder"]},
                                                         {"format", "carrowind-verified-files 2"}}
                                              .dump()},
      {"another folder", with_header("folder", "/elsewhere/game")},
      {"a member it does not write", with_header("note", "x")},
      {"a short entry", with_entry([](nlohmann::json& e) { e.erase(e.size() - 1); })},
      {"a long entry", with_entry([](nlohmann::json& e) { e.push_back(1); })},
      {"a size as text", with_entry([](nlohmann::json& e) { e[1] = "3"; })},
      {"a negative inode", with_entry([](nlohmann::json& e) { e[5] = -1; })},
      {"an entry as an object", with_entry([](nlohmann::json& e) {
         e = {{"path", e[0]}};
       })},
      {"two entries on a line", header + "\n" + entry.dump() + entry.dump() + "\n"},
      {"nested without end", header + "\n" + std::string(100000, '[')},
      {"a line longer than any entry can be", header + "\n" + std::string(100000, ' ') + entry.dump() + "\n"},
      // Sorted as the launcher writes it, a record lists each name after the one before.
      {"entries out of order",
       [&] {
         nlohmann::json after = entry;
         after[0] = "Paks/zzz.pak";
         return header + "\n" + after.dump() + "\n" + entry.dump() + "\n";
       }()},
  };
  for (const auto& [what, text] : damages) {
    replace_file(record_path(), text);
    wait_for_file_clock_past(folder.path(), data_pak());
    EXPECT_FALSE(trusted_without_reading()) << what;
    prepare();
  }
  // Loaded whole (for a manifest out of the record's order), a record is bounded by the files the
  // manifest lists: at most twice as many entries, and the bytes a record of those can take.
  const auto loads = [&](const std::string& text) {
    replace_file(record_path(), text);
    wait_for_file_clock_past(folder.path(), record_path());
    return VerifiedFiles::load(resolved(install_dir()), 1).size();
  };
  EXPECT_EQ(loads(sound), 1U);
  std::string three = header + "\n";
  for (const char* path : {"Paks/a.pak", "Paks/b.pak", "Paks/data.pak"}) {
    nlohmann::json named = entry;
    named[0] = path;
    three += named.dump() + "\n";
  }
  EXPECT_EQ(loads(three), 0U);
  EXPECT_EQ(loads(sound + std::string(verified_files_record_limit(2), '\n')), 0U);
  prepare();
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
  const std::string text = testing::read_text(record.record_path());
  for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
    EXPECT_TRUE(nlohmann::json::accept(text.substr(line, text.find('\n', line) - line))) << text;
  }
  wait_for_file_clock_past(folder.path(), record.record_path());
  replace_file(record.record_path(), testing::read_text(record.record_path()));
  const VerifiedFiles loaded = VerifiedFiles::load(resolved_install, files.size());
  ASSERT_EQ(loaded.size(), files.size());
  for (const std::filesystem::path& file : files) {
    EXPECT_EQ(loaded.digest_of(resolved(file), file_stamp(file).value()), sha256_file(file)) << file;
  }
}

// A publisher sorts a manifest's files by path, as the record is sorted, and the record is read in
// step with it; a manifest in any other order is vouched for all the same, from the record loaded
// whole.
TEST(VerifiedFilesRecord, AManifestInAnyOrderIsVouchedFor) {
  TempDir folder;
  HttpClient http;
  Manifest manifest;
  for (const char* name : {"a.pak", "b/c.pak", "b/d.pak", "e.pak"}) {
    write_text(folder.path() / name, name);
    manifest.files.push_back(entry(name, static_cast<std::int64_t>(std::string_view(name).size()), sha256_hex(name)));
  }
  wait_for_file_clock_past(folder.path(), folder.path() / "e.pak");
  ASSERT_EQ(Patcher(folder.path(), http).plan_update(manifest, FileCheck::full).files_skipped, 4);
  wait_for_file_clock_past(folder.path(), folder.path() / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME);
  const std::vector<ManifestFile> sorted = manifest.files;
  for (const std::vector<std::size_t>& order : std::vector<std::vector<std::size_t>>{
           {0, 1, 2, 3}, {0, 1, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {0, 2}, {2, 2, 1}}) {
    manifest.files.clear();
    for (const std::size_t file : order) {
      manifest.files.push_back(sorted[file]);
    }
    const UpdatePlan plan = Patcher(folder.path(), http).plan_update(manifest, FileCheck::trust_record);
    EXPECT_EQ(plan.files_skipped, static_cast<int>(order.size())) << order.size();
    EXPECT_EQ(plan.files_checked, static_cast<int>(order.size()));
    // The plan read nothing. A record of the files asked for in the record's order (a path listed
    // twice as well) says what the saved one says; in any other order, or of fewer files, it is
    // written anew.
    const bool as_saved = order.size() >= 4 && std::is_sorted(order.begin(), order.end());
    EXPECT_EQ(plan.record_changed, !as_saved) << order[0];
    if (plan.record_changed) {
      // What the record names is what the manifest asked for: files left out are gone from it.
      manifest.files = sorted;
      wait_for_file_clock_past(folder.path(), folder.path() / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME);
    }
  }
}

// The record a transfer saves holds the files it put into place among those its plan vouched for,
// each where its entry stands in the manifest: sorted as the manifest is.
TEST(VerifiedFilesRecord, FilesPutInPlaceStandWhereTheirEntriesStand) {
  TempDir folder;
  const std::filesystem::path install = resolved(folder.path());
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) {
    write_text(install / name, name);
  }
  wait_for_file_clock_past(folder.path(), install / "e");
  const auto stamp = [&](const std::string& name) { return file_stamp(install / name).value(); };
  const auto digest = [&](const std::string& name) { return *digest_of_hex(sha256_hex(name)); };
  {
    RecordDraft draft(install);
    draft.add("b", stamp("b"), digest("b"));
    draft.add("d", stamp("d"), digest("d"));
    draft.put_in_place(0, "a", stamp("a"), digest("a"));
    draft.put_in_place(1, "c", stamp("c"), digest("c"));
    draft.put_in_place(2, "e", stamp("e"), digest("e"));
    draft.save();
  }
  const std::string text = testing::read_text(install / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME);
  std::vector<std::string> keys;
  for (std::size_t line = text.find('\n') + 1; line < text.size(); line = text.find('\n', line) + 1) {
    keys.push_back(nlohmann::json::parse(text.substr(line, text.find('\n', line) - line))[0]);
  }
  EXPECT_EQ(keys, names);
  EXPECT_FALSE(std::filesystem::exists(install / VERIFIED_FILES_FOLDER / "verified-files.draft"));
  wait_for_file_clock_past(folder.path(), install / VERIFIED_FILES_FOLDER / VERIFIED_FILES_NAME);
  RecordInStep record(install, names.size());
  for (const std::string& name : names) {
    EXPECT_EQ(record.take(name, stamp(name)), digest(name)) << name;
  }
  EXPECT_TRUE(record.all_taken());
}

}  // namespace
}  // namespace carrowind
