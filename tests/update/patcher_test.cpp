// Planning, locations, URLs and formatting: what the updater decides before it downloads.
#include "update/patcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "files/sha256.hpp"
#include "os/error_text.hpp"
#include "os/file_lock.hpp"
#include "update/install_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/unreadable.hpp"

namespace carrowind {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_text;

// The SHA-256 of the three bytes "abc", in lowercase hex. An entry with this digest and size 3 is
// current only when the file on disk holds exactly "abc"; several tests use it merely as a
// well-formed digest.
constexpr const char* ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// An entry as a manifest gives it, read as the launcher reads it.
ManifestFile entry(json path, json size, json sha256, json url = nullptr) {
  return ManifestFile::from_dict(
      {{"path", std::move(path)}, {"size", std::move(size)}, {"sha256", std::move(sha256)}, {"url", std::move(url)}},
      0);
}

// The members are built in the order they are declared, and the patcher needs both the folder and
// the client, so it has to stay last. Each test gets a fresh fixture, hence an empty install
// folder.
class PatcherTest : public ::testing::Test {
 protected:
  TempDir folder;
  HttpClient http;
  Patcher patcher{folder.path() / "game", http};
};

TEST(FormatBytes, Table) {
  constexpr std::int64_t KiB = 1024;
  // The unit is picked before rounding: one byte short of 1 MB is 1023.999 KB, which prints as
  // "1024.0 KB" and not "1.0 MB". TB is the largest unit, so 1024 of them stay "1024.0 TB". A
  // negative count reads as zero. The 64-bit constant keeps these products from overflowing an
  // int.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {KiB * KiB - 1, "1024.0 KB"},
      {KiB * KiB, "1.0 MB"},
      {KiB * KiB * KiB * 5 / 2, "2.5 GB"},
      {KiB * KiB * KiB * KiB, "1.0 TB"},
      {KiB * KiB * KiB * KiB * KiB, "1024.0 TB"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(format_bytes(value), expected) << value;
  }
}

// One update of an install folder at a time: the lock is the open file's, so a second one fails
// at once, in this process as in another, and it is free again once released.
TEST_F(PatcherTest, OneUpdateOfAFolderAtATime) {
  // This takes the very file an update locks, so the test itself plays the part of the first
  // update.
  std::optional<FileLock> held = FileLock::try_lock(patcher.install_dir / UPDATE_LOCK_FILE);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(FileLock::try_lock(patcher.install_dir / UPDATE_LOCK_FILE).has_value());
  try {
    // The exact message below shows that the lock is tried before any request: were the manifest
    // fetched first, the update would fail on the connection instead and with another text.
    patcher.update_from_distribution("http://127.0.0.1:1/never-asked.json", "linux");
    ADD_FAILURE() << "a second update ran";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()), "Another update of " + native_path_text(patcher.install_dir) + " is running");
  }
  // Destroying the held object is what frees the lock; the file itself does not have to be removed
  // for the next try to succeed.
  held.reset();
  EXPECT_TRUE(FileLock::try_lock(patcher.install_dir / UPDATE_LOCK_FILE).has_value());
}

TEST_F(PatcherTest, BuildingCreatesTheInstallFolder) {
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "game"));
  // A regular file stands where a parent folder would be needed, so the install folder cannot be
  // created and the constructor itself throws.
  write_text(folder.path() / "file", "x");
  EXPECT_THROW(Patcher(folder.path() / "file" / "game", http), SystemError);
}

// Names Windows would write elsewhere than they say: a drive or a hidden data stream (colon), a
// name without its final dot or space, a device.
TEST_F(PatcherTest, NamesWindowsRewritesAreUnsafeForWindowsOnly) {
  // The last two arguments are the number of planning threads and the platform whose naming rules
  // apply. Passing the platform lets the Windows rules be tested on every system.
  const Patcher for_windows(folder.path() / "game", http, {}, 1, Platform::windows);
  const Patcher elsewhere(folder.path() / "game", http, {}, 1, Platform::other);
  const std::vector<std::string> rewritten = {"C:x",
                                              "Paks/data.pak:hidden",
                                              "Paks/data.pak.",
                                              "Paks./data.pak",
                                              "Paks /data.pak",
                                              "NUL",
                                              "nul.pak",
                                              "Paks/CON.txt",
                                              "prn",
                                              "Aux.tar.gz",
                                              "COM1",
                                              "com9.log",
                                              "LPT1.pak",
                                              "Paks/lpt9",
                                              "NUL .pak"};
  for (const std::string& path : rewritten) {
    try {
      for_windows._target_path(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unsafe manifest path: " + path);
    }
    // That these names are accepted under the other rules is checked only when the tests do not
    // run on Windows; the refusals above are checked everywhere.
    if (current_platform() != Platform::windows) {
      EXPECT_NO_THROW(elsewhere._target_path(path)) << path;
    }
  }
  // Names that only look like those.
  for (const std::string path : {"CONSOLE.pak", "nullable/x", "COM10", "LPT0", "com", "data.pak.bak", ".hidden",
                                 "Paks/auxiliary.pak", "x.nul"}) {
    // A device name counts only as the whole part before the first dot: "nul.pak" and "Aux.tar.gz"
    // are refused above, while "x.nul" and "CONSOLE.pak" pass. The numbered devices take one digit
    // from 1 to 9, so "COM10", "LPT0" and a bare "com" are ordinary names.
    EXPECT_NO_THROW(for_windows._target_path(path)) << path;
  }
}

TEST_F(PatcherTest, UnsafePathsAreRefused) {
  // Both slashes separate folders on every platform, and drive or share prefixes are refused
  // everywhere too. Any ".." part is refused, even in "a/../b", which would stay inside the
  // folder. Blank and "." paths name no file. The launcher's own names are matched without regard
  // to case.
  std::vector<std::string> unsafe = {"", "  ", ".", "./", "/etc/passwd", "\\Windows\\x", "C:/games/x", "c:\\x",
                                     "\\\\server\\share\\x", "//server/share", "\\\\?\\C:\\x", "..", "../x", "a/../b",
                                     "a\\..\\b", "a/..",
                                     // the launcher's own: the update's lock and the record of verified files
                                     ".carrowind-update.lock", ".Carrowind-Update.lock", ".carrowind-updater",
                                     ".carrowind-updater/verified-files.json", ".CARROWIND-UPDATER\\x"};
#ifndef _WIN32
  // A link inside the install folder that leads out of it (this compiler's runtime makes no links
  // on Windows).
  std::filesystem::create_directory_symlink(folder.path(), patcher.install_dir / "outside");
  // The text of this path looks harmless and the file does not exist; only resolving the link in
  // its folder part shows that it would land beside the install folder.
  unsafe.push_back("outside/escape.txt");
  // Links inside the folder that lead to the launcher's own names.
  std::filesystem::create_directory(patcher.install_dir / ".carrowind-updater");
  std::filesystem::create_directory_symlink(patcher.install_dir / ".carrowind-updater", patcher.install_dir / "own");
  // A link from the install folder to itself lets one file be reached by endlessly many spellings,
  // so the reserved names have to be compared after links are resolved, not in the path as
  // written.
  std::filesystem::create_directory_symlink(patcher.install_dir, patcher.install_dir / "self");
  // The order matters: the last two paths pass through folders that the earlier ones have already
  // made the patcher look up, so a remembered folder must be judged as strictly as a new one.
  unsafe.insert(unsafe.end(),
                {"own/verified-files.json", "self/.carrowind-update.lock", "self/self/.carrowind-updater/x",
                 // below a folder met before through the link
                 "self/.carrowind-updater/x", "self/own/x"});
#endif
  for (const std::string& path : unsafe) {
    try {
      patcher._target_path(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unsafe manifest path: " + path);
    }
  }
  // The system would cut a name at a NUL; the other control characters make names no one can
  // see. The message keeps them on one line.
  for (const auto& [path, shown] : {std::pair{std::string("Paks/a\0b.pak", 12), std::string("Paks/a\\x00b.pak")},
                                    std::pair{std::string("Paks/a\nb.pak"), std::string("Paks/a\\nb.pak")},
                                    std::pair{std::string("Paks\x7F/b.pak"), std::string("Paks\\x7F/b.pak")}}) {
    // The length 12 given with the first path keeps its NUL; without it the string would end at
    // "Paks/a" and be a valid path. Failures print the escaped form, so no raw control character
    // reaches the test log.
    try {
      patcher._target_path(path);
      ADD_FAILURE() << "accepted " << shown;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unsafe manifest path: " + shown);
    }
  }
  // Targets come back with links resolved, so the expected paths start from the canonical folder;
  // the temporary folder's own path may contain a link.
  const auto install = std::filesystem::canonical(patcher.install_dir);
  // Only a part that is exactly ".." climbs, so "..foo" is a plain folder name.
  EXPECT_EQ(patcher._target_path("..foo/bar"), install / "..foo" / "bar");
  // The launcher's names are reserved directly in the install folder only; the same name deeper
  // down is an ordinary file.
  EXPECT_EQ(patcher._target_path("Paks/.carrowind-update.lock"), install / "Paks" / ".carrowind-update.lock");
  // Spaces around the whole path are trimmed and backslashes become folder separators; on the next
  // line "." and empty parts drop out.
  EXPECT_EQ(patcher._target_path(" Paks\\data.pak "), install / "Paks" / "data.pak");
  EXPECT_EQ(patcher._target_path("a/./b//c"), install / "a" / "b" / "c");
  // Folders met for the first time many levels below any met before.
  std::string deep;
  // Builds "a/b/.../x/", 24 folders that the test never creates, so a target must be found without
  // its folders existing. The second lookup then goes one new level below folders the first has
  // just met.
  for (char name = 'a'; name <= 'x'; ++name) {
    deep += std::string(1, name) + "/";
  }
  EXPECT_EQ(patcher._target_path(deep + "f"), install / (deep + "f"));
  EXPECT_EQ(patcher._target_path(deep + "y/f"), install / (deep + "y/f"));
#ifndef _WIN32
  std::filesystem::create_directories(install / "Paks" / "inner");
  // A link that stays inside the folder is allowed, and the result is the real place, without
  // "self" in it.
  EXPECT_EQ(patcher._target_path("self/Paks/a.pak"), install / "Paks" / "a.pak");
  EXPECT_EQ(patcher._target_path("self/Paks/inner/b.pak"), install / "Paks" / "inner" / "b.pak");
#endif
}

// The file another entry is received into: the two would write over each other. Without case
// where the system ignores it.
TEST_F(PatcherTest, AnotherEntrysPartFileIsAnUnsafePath) {
  struct Case {
    std::vector<std::string> paths;
    Platform platform;
    // The path the error must name, spelled as in the manifest; empty when the plan must succeed.
    std::string refused;
  };
  // The clash is found whichever entry comes first and however the slashes are written.
  // "A.PAK.part" clashes with "a.pak" only under the Windows rules. A name such as "b.part" is
  // fine as long as no entry is called "b", and "a.pak.partial" is not a part file's name.
  const std::vector<Case> cases = {
      {{"a.pak", "a.pak.part"}, Platform::other, "a.pak.part"},
      {{"Paks\\a.pak.part", "Paks/a.pak"}, Platform::other, "Paks\\a.pak.part"},
      {{"a.pak", "A.PAK.part"}, Platform::windows, "A.PAK.part"},
      {{"a.pak", "A.PAK.part"}, Platform::other, ""},
      {{"b.part", "a.pak.partial"}, Platform::other, ""},
  };
  for (const Case& c : cases) {
    Manifest manifest;
    for (const std::string& path : c.paths) {
      manifest.files.push_back(entry(path, 1, ABC_SHA256));
    }
    Patcher on(folder.path() / "game", http, {}, 1, c.platform);
    try {
      // None of these files is on disk, so an accepted plan counts both as missing. If a plan that
      // should be refused goes through, the next line fails because the expected path is not
      // empty.
      EXPECT_EQ(on.plan_update(manifest).missing_files, 2) << c.paths[0];
      EXPECT_EQ(c.refused, "") << c.paths[0];
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unsafe manifest path: " + c.refused);
    }
  }
}

TEST_F(PatcherTest, PlanComparesExistenceThenSizeThenDigest) {
  const auto& dir = patcher.install_dir;
  write_text(dir / "same.txt", "abc");
  write_text(dir / "changed.txt", "abd");
  write_text(dir / "shorter.txt", "ab");
  write_text(dir / "upper.txt", "abc");
  std::filesystem::create_directories(dir / "folder.txt");
  EXPECT_EQ(Patcher::local_sha256(dir / "same.txt"), ABC_SHA256);
  // A missing file gives no digest rather than an exception.
  EXPECT_FALSE(Patcher::local_sha256(dir / "missing.txt").has_value());
  Manifest manifest;
  // The size reads as 3 from the text "3", 3 from 3.7 and 0 from null. "changed.txt" has the right
  // size but another digest; "upper.txt" holds the right bytes, but digests are compared with
  // case, so it counts as changed too. A folder in a file's place counts as a size mismatch, like
  // "shorter.txt".
  manifest.files = {entry("same.txt", 3, ABC_SHA256),
                    entry("changed.txt", "3", ABC_SHA256),
                    entry("shorter.txt", 3.7, ABC_SHA256),
                    entry("missing.txt", nullptr, ABC_SHA256),
                    entry("upper.txt", 3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
                    entry("folder.txt", 3, ABC_SHA256)};
  const UpdatePlan plan = patcher.plan_update(manifest);
  EXPECT_EQ(plan.files_checked, 6);
  EXPECT_EQ(plan.files_skipped, 1);
  EXPECT_EQ(plan.missing_files, 1);
  EXPECT_EQ(plan.changed_files, 2);
  EXPECT_EQ(plan.size_mismatch_files, 2);
  // Five entries of 3 bytes and one of 0 make 15; the one current file saves 3 and leaves 12.
  EXPECT_EQ(plan.bytes_total, 15);
  EXPECT_EQ(plan.bytes_skipped, 3);
  EXPECT_EQ(plan.bytes_to_download, 12);
  std::vector<std::string> planned;
  // The plan hands out pointers to entries, in manifest order, so the manifest has to stay alive
  // while they are read.
  for (const ManifestFile* file : plan.files) {
    planned.push_back(file->path.get());
  }
  EXPECT_EQ(planned,
            (std::vector<std::string>{"changed.txt", "shorter.txt", "missing.txt", "upper.txt", "folder.txt"}));
  EXPECT_EQ(patcher.plan(manifest).size(), 5U);
}

TEST_F(PatcherTest, PlanFailsOnUnreadableSizesAndUnsafePathsBeforeAnything) {
  Manifest manifest;
  // A fraction written as text is an error, unlike the number 3.7, which the test above sees cut
  // to 3.
  manifest.files = {entry("a", "12.5", ABC_SHA256)};
  EXPECT_THROW(patcher.plan_update(manifest), DataError);
  // One bad entry fails the whole plan, even after a good one.
  manifest.files = {entry("a", 1, ABC_SHA256), entry("../b", 1, ABC_SHA256)};
  EXPECT_THROW(patcher.plan_update(manifest), DataError);
  // Reading such an entry does not throw, since this line is outside the try block; the error
  // comes when the plan needs the path, and its message shows the JSON value.
  manifest.files = {entry("a", 1, ABC_SHA256), entry(json(7), 1, ABC_SHA256)};
  try {
    patcher.plan_update(manifest);
    ADD_FAILURE() << "a path that is not a text was planned";
  } catch (const DataError& error) {
    EXPECT_STREQ(error.what(), "Unsafe manifest path: 7");
  }
}

// A negative size, or sizes whose sum leaves 64 bits, would give a plan line such as "2 files to
// download (0 B)"; the update fails before it instead.
TEST_F(PatcherTest, PlanRefusesSizesNoFileHas) {
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::vector<ManifestFile>, std::string> cases[] = {
      {{entry("a", -1, ABC_SHA256)}, "Manifest size of a is negative: -1"},
      {{entry("a", "-5", ABC_SHA256)}, "Manifest size of a is negative: -5"},
      {{entry("a", largest, ABC_SHA256), entry("b", largest, ABC_SHA256)},
       "Manifest sizes add up to more than 9223372036854775807 bytes"},
      {{entry("a", largest, ABC_SHA256), entry("b", 1, ABC_SHA256)},
       "Manifest sizes add up to more than 9223372036854775807 bytes"},
  };
  for (const auto& [files, message] : cases) {
    Manifest manifest;
    manifest.files = files;
    try {
      patcher.plan_update(manifest);
      ADD_FAILURE() << message;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  Manifest fits;
  // The largest sum that still fits, exactly 9223372036854775807, is accepted, so the check
  // refuses overflow only and not large totals as such.
  fits.files = {entry("a", largest - 1, ABC_SHA256), entry("b", 1, ABC_SHA256)};
  EXPECT_EQ(patcher.plan_update(fits).bytes_to_download, largest);
}

// Another program (an antivirus, say) may hold a file the planner is about to hash, or take it
// away: the update fails with the system's text.
TEST_F(PatcherTest, AFileThatCannotBeReadWhileHashingFailsWithTheSystemsText) {
  write_text(patcher.install_dir / "held.pak", "abc");
  Manifest manifest;
  // The size has to match the file's 3 bytes: with another size the plan would settle on a
  // mismatch and never open the file for hashing.
  manifest.files = {entry("held.pak", 3, ABC_SHA256)};
  // The lambda returns the error text instead of asserting, since the helper gives back its
  // result, or nothing when the machine cannot make files unreadable.
  const std::optional<std::string> failure = testing::while_unreadable({patcher.install_dir / "held.pak"}, [&] {
    try {
      patcher.plan_update(manifest);
      return std::string("no failure");
    } catch (const SystemError& error) {
      return std::string(error.what());
    }
  });
  if (!failure) {
    GTEST_SKIP() << "this machine cannot make a file unreadable for the test";
  }
  EXPECT_EQ(*failure, testing::unreadable_reason() + ": " +
                          native_path_text(std::filesystem::canonical(patcher.install_dir) / "held.pak"));
}

// Planning hashes on every core; the plan is the one the files were laid out for, whatever the
// number of threads. Half the entries are files to read: more than the plan reads at once, so the
// plan is put together from several rounds.
TEST_F(PatcherTest, PlanningOnEveryCoreGivesTheOnePassPlan) {
  const auto& dir = patcher.install_dir;
  Manifest manifest;
  UpdateCounts expected;
  std::vector<std::string> expected_files;
  for (int i = 0; i < 8300; ++i) {
    const std::string name = "Paks/file-" + std::to_string(i);
    // Sizes run from 1000 to 3183 bytes and the contents are lowercase letters, so the '#' filler
    // of case 1 always has another digest at the same size, and the extra "!" of case 2 always
    // changes the size.
    const std::string content(static_cast<std::size_t>(1000 + 37 * (i % 60)), static_cast<char>('a' + i % 26));
    const auto size = static_cast<std::int64_t>(content.size());
    switch (i % 4) {
      case 0:
        write_text(dir / name, content);
        ++expected.files_skipped;
        expected.bytes_skipped += size;
        break;
      case 1:
        write_text(dir / name, std::string(content.size(), '#'));
        ++expected.changed_files;
        break;
      case 2:
        write_text(dir / name, content + "!");
        ++expected.size_mismatch_files;
        break;
      default:
        ++expected.missing_files;
        break;
    }
    // Everything but case 0 must be fetched. The names are gathered in manifest order, which the
    // plan has to keep however its threads finish.
    if (i % 4 != 0) {
      expected_files.push_back(name);
      expected.bytes_to_download += size;
    }
    ++expected.files_checked;
    expected.bytes_total += size;
    manifest.files.push_back(entry(name, size, sha256_hex(content)));
  }
  // One file of 20 MiB among thousands of about 2 KB takes far longer to hash than its neighbours.
  // It is current, so it adds to the skipped counts and not to the planned files.
  const std::string large(20 << 20, 'L');
  write_text(dir / "Paks" / "large.pak", large);
  manifest.files.push_back(entry("Paks/large.pak", 20 << 20, sha256_hex(large)));
  ++expected.files_checked;
  ++expected.files_skipped;
  expected.bytes_skipped += 20 << 20;
  expected.bytes_total += 20 << 20;

  for (const unsigned threads : {1U, 2U, 8U}) {
    // The patcher is a temporary that is gone after this line, so the plan may not point into it.
    // All three runs plan the same folder, which only works because planning leaves the files as
    // they are.
    const UpdatePlan plan = Patcher(dir, http, {}, threads).plan_update(manifest);
    std::vector<std::string> planned;
    for (const ManifestFile* file : plan.files) {
      planned.push_back(file->path.get());
    }
    EXPECT_EQ(planned, expected_files) << threads << " threads";
    EXPECT_EQ(plan.files_checked, expected.files_checked) << threads << " threads";
    EXPECT_EQ(plan.files_skipped, expected.files_skipped) << threads << " threads";
    EXPECT_EQ(plan.changed_files, expected.changed_files) << threads << " threads";
    EXPECT_EQ(plan.size_mismatch_files, expected.size_mismatch_files) << threads << " threads";
    EXPECT_EQ(plan.missing_files, expected.missing_files) << threads << " threads";
    EXPECT_EQ(plan.bytes_skipped, expected.bytes_skipped) << threads << " threads";
    EXPECT_EQ(plan.bytes_to_download, expected.bytes_to_download) << threads << " threads";
    EXPECT_EQ(plan.bytes_total, expected.bytes_total) << threads << " threads";
  }
}

// Transfers find where their files land many at once, each meeting folders no other has met yet
// and folders others are meeting as well.
TEST_F(PatcherTest, WhereFilesLandIsFoundOnManyThreadsAtOnce) {
  // One object is shared by all the threads without a lock here, so its lookups must do their own
  // synchronizing.
  const InstallPaths paths(patcher.install_dir, current_platform());
  constexpr int THREADS = 8;
  constexpr int FOLDERS = 10000;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < FOLDERS; ++i) {
        // Each thread walks all 10000 folders but starts 1250 further on than the one before:
        // thread 7 begins at 8750 and wraps to 0 after 1250 steps. So at first each meets new
        // folders, and later those that others have met or are meeting.
        const std::string region = std::to_string((i + t * FOLDERS / THREADS) % FOLDERS);
        if (paths.target_path("Maps/" + region + "/tile.dat") != paths.folder() / "Maps" / region / "tile.dat") {
          ++wrong;
        }
      }
    });
  }
  // All threads must end before the count is read and before the paths they refer to go out of
  // scope.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PatcherTest, PlanningOnEveryCoreFailsAtTheFirstFailureInManifestOrder) {
  const auto& dir = patcher.install_dir;
  for (const char* name : {"a", "b", "c", "d"}) {
    write_text(dir / name, "abc");
  }
  const auto held = [&](const char* name) { return native_path_text(std::filesystem::canonical(dir) / name); };
  // Thousands of missing files in several folders, with `inserted` at the given places: entries
  // that the plan looks up ahead of its turn, several threads at once.
  const auto among_many = [](std::vector<std::pair<std::size_t, ManifestFile>> inserted) {
    std::vector<ManifestFile> files;
    for (std::size_t i = 0; i < 5000; ++i) {
      if (!inserted.empty() && inserted.front().first == i) {
        files.push_back(inserted.front().second);
        inserted.erase(inserted.begin());
      }
      files.push_back(entry("Data/" + std::to_string(i % 7) + "/f-" + std::to_string(i), 3, ABC_SHA256));
    }
    return files;
  };
  const std::pair<std::vector<ManifestFile>, std::string> cases[] = {
      // Two files that cannot be read: the first one in the manifest.
      {{entry("a", 3, ABC_SHA256), entry("d", 3, ABC_SHA256), entry("b", 3, ABC_SHA256)}, held("d")},
      {{entry("b", 3, ABC_SHA256), entry("c", 3, ABC_SHA256), entry("d", 3, ABC_SHA256)}, held("b")},
      // An unreadable file before an unsafe path, and after one.
      {{entry("b", 3, ABC_SHA256), entry("../x", 3, ABC_SHA256)}, held("b")},
      {{entry("a", 3, ABC_SHA256), entry("../x", 3, ABC_SHA256), entry("b", 3, ABC_SHA256)},
       "Unsafe manifest path: ../x"},
      {among_many({{3000, entry("Data/../y", 3, ABC_SHA256)}, {4200, entry("b", 3, ABC_SHA256)}}),
       "Unsafe manifest path: Data/../y"},
      {among_many({{3000, entry("d", 3, ABC_SHA256)}, {4200, entry("Data/../y", 3, ABC_SHA256)}}), held("d")},
      {among_many({{4500, entry("Data/../y", 3, ABC_SHA256)}, {4600, entry("../x", 3, ABC_SHA256)}}),
       "Unsafe manifest path: Data/../y"},
      // Far apart in one stretch, in runs that two threads may look up in either order.
      {among_many({{100, entry("Data/../y", 3, ABC_SHA256)}, {3900, entry("../x", 3, ABC_SHA256)}}),
       "Unsafe manifest path: Data/../y"},
  };
  const std::optional<std::string> failures = testing::while_unreadable({dir / "b", dir / "d"}, [&] {
    std::string texts;
    for (const auto& [files, expected] : cases) {
      Manifest manifest;
      manifest.files = files;
      try {
        Patcher(dir, http, {}, 8).plan_update(manifest);
        texts += "no failure\n";
      } catch (const std::exception& error) {
        texts += std::string(error.what()) + "\n";
      }
    }
    return texts;
  });
  if (!failures) {
    GTEST_SKIP() << "this machine cannot make a file unreadable for the test";
  }
  std::string expected;
  for (const auto& [files, text] : cases) {
    expected += (text.starts_with("Unsafe") ? text : testing::unreadable_reason() + ": " + text) + "\n";
  }
  EXPECT_EQ(*failures, expected);
}

// An update plans from a platform manifest as it reads it, kept in a file or held as a text, and
// holds only the entries with work: its plan, and the first of its failures, are what reading the
// whole manifest and then planning give. Manifests of more entries than a stretch of the plan,
// with failures of each kind at either end.
TEST_F(PatcherTest, PlanningAsTheManifestIsReadIsPlanningItWhole) {
  const std::filesystem::path& dir = patcher.install_dir;
  for (int i = 0; i < 100; ++i) {
    write_text(dir / "Data" / ("f-" + std::to_string(i * 61)), "abc");
  }
  // `count` entries in folders of their own, `changed` put in at the places given.
  const auto manifest_of = [](std::size_t count, std::map<std::size_t, std::string> changed,
                              const std::string& members = "") {
    std::string text = R"({"baseUrl": "https://host/files", )" + members + R"("files": [)";
    for (std::size_t i = 0; i < count; ++i) {
      text += i == 0 ? "" : ", ";
      if (const auto found = changed.find(i); found != changed.end()) {
        text += found->second;
      } else {
        text += R"({"path": "Data/f-)" + std::to_string(i) + R"(", "size": 3, "sha256": ")" + ABC_SHA256 + R"("})";
      }
    }
    return text + "]}";
  };
  const auto unsafe = [](const char* path) {
    return std::string(R"({"path": ")") + path + R"(", "size": 3, "sha256": ")" + ABC_SHA256 + R"("})";
  };
  const std::string url = "https://host/linux/manifest.json";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", manifest_of(9000, {})},
      {"empty", "{}"},
      {"an unsafe path", manifest_of(9000, {{5000, unsafe("../x")}})},
      {"an unsafe path, then a malformed entry", manifest_of(9000, {{5000, unsafe("../x")}, {8000, "7"}})},
      {"an unsafe path in a platform marked unavailable",
       manifest_of(9000, {{10, unsafe("../x")}}, R"("available": false, )")},
      {"a malformed entry at the end", manifest_of(9000, {{8999, R"({"path": "a"})"}})},
      {"a size no file has", manifest_of(9000, {{4100, R"({"path": "n", "size": -1, "sha256": "x"})"}})},
      {"another entry's part file, listed before it", manifest_of(9000, {{20, unsafe("Data/f-8000.part")}})},
      {"a part file of no entry", manifest_of(9000, {{20, unsafe("Data/f-9001.part")}})},
      {"two lists of files, the last one counting",
       manifest_of(5000, {{4000, unsafe("../x")}}) + R"(, "files": )" + manifest_of(4500, {}).substr(1)},
      {"text that is not JSON after every entry", manifest_of(9000, {}) + "}"},
      {"not an object", "[1, 2]"},
  };
  // The plan's counts and files, or its failure.
  const auto outcome = [](const auto& plan) {
    try {
      std::string said;
      plan([&](UpdatePlan&& planned) {
        // The entries with work, held by the plan or read back from its work list.
        std::string paths;
        for (const ManifestFile* file : planned.files) {
          paths += file->path.get() + "\n";
        }
        while (planned.work) {
          const PlannedStretch stretch = planned.work->next(1000);
          if (stretch.files.empty()) {
            break;
          }
          for (const ManifestFile& file : stretch.files) {
            paths += file.path.get() + "\n";
          }
        }
        EXPECT_EQ(paths.empty(), planned.files_to_fetch == 0);
        said = std::to_string(planned.files_checked) + " checked, " + std::to_string(planned.files_skipped) +
               " skipped, " + std::to_string(planned.bytes_to_download) + " bytes to fetch in files " +
               sha256_hex(paths).substr(0, 16);
      });
      return said;
    } catch (const DataError& error) {
      return std::string("failure ") + error.what();
    }
  };
  for (const auto& [what, text] : cases) {
    FetchedRelease held;
    held.platform = {text, sha256_hex(text), std::nullopt, text.size()};
    held.platform_url = url;
    const std::string whole = outcome([&](const auto& told) {
      FetchedRelease release = held;
      const Manifest manifest = ReleaseFetch::read_release(release, "linux");
      told(patcher.plan_update(manifest));
    });
    EXPECT_EQ(
        outcome([&](const auto& told) {
          FetchedRelease release = held;
          told(plan_release(release, "linux", InstallPaths(dir, Platform::other), FileCheck::full, 8, Platform::other)
                   .plan);
        }),
        whole)
        << what;
    write_text(folder.path() / "kept.json", text);
    FetchedRelease kept = held;
    kept.platform = {"", sha256_hex(text), folder.path() / "kept.json", text.size()};
    EXPECT_EQ(
        outcome([&](const auto& told) {
          told(plan_release(kept, "linux", InstallPaths(dir, Platform::other), FileCheck::full, 8, Platform::other)
                   .plan);
        }),
        whole)
        << what << " (kept in a file)";
  }
  // A kept copy that no longer holds what was fetched is not planned from.
  FetchedRelease changed;
  changed.platform = {"", sha256_hex("{}"), folder.path() / "kept.json", 2};
  changed.platform_url = url;
  write_text(folder.path() / "kept.json", R"({"files": []})");
  try {
    plan_release(changed, "linux", InstallPaths(dir, Platform::other), FileCheck::full, 8, Platform::other);
    ADD_FAILURE() << "no failure";
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()), "The kept copy of " + url + " changed while it was read");
  }
}

TEST(ResolveFileUrl, OwnUrlThenBaseUrl) {
  Manifest manifest;
  EXPECT_THROW(
      {
        try {
          Patcher::_resolve_url(manifest, entry("a", 1, "x"));
        } catch (const DataError& error) {
          EXPECT_STREQ(error.what(), "File has no URL and manifest.baseUrl not provided");
          // The inner catch checks the text and then throws again, so that the outer macro can
          // check the type; without this it would report that nothing was thrown.
          throw;
        }
      },
      DataError);
  manifest.base_url = std::optional<std::string>("https://h/files//");
  // All trailing slashes of the base URL give way to a single one. The leading space of the path
  // is kept and encoded as "%20" here, although the place on disk is found from the trimmed path.
  EXPECT_EQ(Patcher::_resolve_url(manifest, entry(" Paks\\a b.pak", 1, "x")), "https://h/files/%20Paks/a%20b.pak");
  EXPECT_EQ(Patcher::_resolve_url(manifest, entry("Sounds/C#.ogg", 1, "x")), "https://h/files/Sounds/C%23.ogg");
  // An entry's own URL is passed on exactly as written, spaces included, and the base URL is not
  // used; an empty one counts as absent.
  EXPECT_EQ(Patcher::_resolve_url(manifest, entry("a", 1, "x", " https://o/a ")), " https://o/a ");
  EXPECT_EQ(Patcher::_resolve_url(manifest, entry("a", 1, "x", "")), "https://h/files/a");
}

TEST_F(PatcherTest, ExecutableBitIsAddedToAnExistingExecutable) {
  Manifest manifest;
  // A manifest that names no executable is accepted and nothing happens.
  patcher._ensure_executable_bit(manifest);
  manifest.executable = Checked<std::string>("bin/Orvek.bin");
  patcher._ensure_executable_bit(manifest);  // missing: nothing to do
  write_text(patcher.install_dir / "bin" / "Orvek.bin", "#!/bin/sh\n");
  std::filesystem::permissions(patcher.install_dir / "bin" / "Orvek.bin", std::filesystem::perms(0640));
  patcher._ensure_executable_bit(manifest);
#ifndef _WIN32
  // Execute is added for owner, group and others while the other bits stay: 0640 with 0111 gives
  // 0751.
  EXPECT_EQ(std::filesystem::status(patcher.install_dir / "bin" / "Orvek.bin").permissions(),
            std::filesystem::perms(0751));
#endif
  // The executable's path goes through the same check as the files' paths, so it cannot reach
  // outside the install folder; it is refused even though no such file exists.
  manifest.executable = Checked<std::string>("../Orvek.bin");
  EXPECT_THROW(patcher._ensure_executable_bit(manifest), DataError);
}

}  // namespace
}  // namespace carrowind
