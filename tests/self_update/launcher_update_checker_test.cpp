// Finding the build for this system and keeping verified downloads in the cache.
#include "self_update/artifact_choice.hpp"
#include "self_update/build_opening.hpp"
#include "self_update/build_verification.hpp"
#include "self_update/launcher_update_checker.hpp"
#include "self_update/update_folder.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <thread>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/errors.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "signing/signature.hpp"
#include "support/nginx_server.hpp"
#include "support/publisher_key.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind {
namespace {

using testing::NginxServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The Table test tells entries apart by their file name alone, so most calls there pass a letter
// of their own. The url and size stay at their defaults and the checksum is filler of the right
// length, since choosing a build downloads nothing.
LauncherArtifact artifact_of(std::string os, std::string arch, std::string kind = "portable", bool primary = false,
                             std::string file = "launcher.bin") {
  LauncherArtifact artifact;
  artifact.os = std::move(os);
  artifact.arch = std::move(arch);
  artifact.kind = std::move(kind);
  artifact.primary = primary;
  artifact.file = std::move(file);
  artifact.sha256 = std::string(64, '0');
  return artifact;
}

// Several entries fit each system, which pins the order of preference. For windows/x64 the primary
// portable b beats the installer a, and the first primary beats the second, c. For linux/x64
// nothing is primary, so the installer e wins over the portable d listed before it, and over f
// listed after it. For macos/arm64 two equal portables leave the first, g.
TEST(SelectArtifact, Table) {
  LauncherUpdateManifest manifest;
  manifest.artifacts = {artifact_of("windows", "x64", "installer", false, "a"),
                        artifact_of("windows", "x64", "portable", true, "b"),
                        artifact_of("windows", "x64", "portable", true, "c"),
                        artifact_of("linux", "x64", "portable", false, "d"),
                        artifact_of("linux", "x64", "installer", false, "e"),
                        artifact_of("linux", "x64", "installer", false, "f"),
                        artifact_of("macos", "arm64", "portable", false, "g"),
                        artifact_of("macos", "arm64", "portable", false, "h"),
                        artifact_of("Windows", "arm64")};
  EXPECT_EQ(select_artifact(manifest, "windows", "x64").file, "b");
  EXPECT_EQ(select_artifact(manifest, "linux", "x64").file, "e");
  EXPECT_EQ(select_artifact(manifest, "macos", "arm64").file, "g");
  // Names are compared with case: the entry for "Windows" does not serve "windows". The message
  // lists the whole manifest in its order, with repeats and the spelling as given, so a publisher
  // can see such a near miss.
  try {
    select_artifact(manifest, "windows", "arm64");
    FAIL();
  } catch (const DataError& error) {
    EXPECT_STREQ(error.what(),
                 "No launcher update artifact for windows/arm64; available: windows/x64, windows/x64, windows/x64, "
                 "linux/x64, linux/x64, linux/x64, macos/arm64, macos/arm64, Windows/arm64");
  }
}

TEST(SystemNames, OsAndArchitecture) {
  EXPECT_EQ(current_os_name(Platform::windows), "windows");
  EXPECT_EQ(current_os_name(Platform::macos), "macos");
  EXPECT_EQ(current_os_name(Platform::other), "linux");
  // Case does not matter here and the common aliases fold together. An unlisted name such as
  // RISCV64 passes through in lower case, and an empty report becomes "unknown" rather than an
  // empty string that could end up in messages.
  const std::pair<const char*, const char*> cases[] = {{"AMD64", "x64"},     {"x86_64", "x64"},  {"X64", "x64"},
                                                       {"aarch64", "arm64"}, {"ARM64", "arm64"}, {"RISCV64", "riscv64"},
                                                       {"", "unknown"}};
  for (const auto& [reported, expected] : cases) {
    EXPECT_EQ(current_arch(reported), expected) << reported;
  }
  EXPECT_EQ(launcher_update_download_dir(), std::filesystem::temp_directory_path() / "carrowind-launcher" / "updates");
}

TEST(SafeFileName, RefusesAnythingButAPlainName) {
  EXPECT_EQ(safe_file_name("Carrowind-0.2.0.AppImage"), "Carrowind-0.2.0.AppImage");
  // Both kinds of slash are refused on each system, although a backslash is an ordinary character
  // in a POSIX file name, because one manifest serves all of them.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"}) {
    try {
      safe_file_name(bad);
      ADD_FAILURE() << bad;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Unsafe launcher artifact file name: ") + bad);
    }
  }
  // Control characters: the system would cut the name at a NUL. The message stays one line.
  for (const auto& [bad, shown] : {std::pair{std::string("launcher\0.exe", 13), std::string("launcher\\x00.exe")},
                                   std::pair{std::string("launcher\r\n.exe"), std::string("launcher\\r\\n.exe")}}) {
    // The explicit length 13 is 8 letters, the NUL and the 4 characters of ".exe". Without it the
    // string would end at the NUL, and the harmless name "launcher" would be tested instead.
    try {
      safe_file_name(bad);
      ADD_FAILURE() << shown;
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), "Unsafe launcher artifact file name: " + shown);
    }
  }
}

// Serves one build from a local server and describes it with an artifact whose size and hash
// match, so a download succeeds as it stands. Tests that need a bad entry change a copy. Members
// are built in the order declared, before the constructor body uses them, so http must stay above
// checker, which is constructed from it.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    write_text(server->root() / "builds" / "launcher.bin", BUILD);
    artifact.os = "linux";
    artifact.arch = "x64";
    artifact.url = server->http_url("/builds/launcher.bin");
    artifact.file = "launcher.bin";
    artifact.size = static_cast<std::int64_t>(BUILD.size());
    artifact.sha256 = sha256_hex(BUILD);
  }

  // The progress callback below expects this length as a literal 400000, so the two must change
  // together.
  const std::string BUILD = std::string(400000, 'L');
  // Held by pointer so that a test can destroy the server early and go on without it.
  std::unique_ptr<NginxServer> server = std::make_unique<NginxServer>();
  TempDir cache;
  HttpClient http;
  // Built without a publisher key, so signatures play no part in tests that use this checker.
  LauncherUpdateChecker checker{http};
  LauncherArtifact artifact;
  int progress_calls = 0;
  // Checks each report as well as counting it: the name is the artifact's file, and the total is
  // the full size from the start. The middle value, which varies, is ignored.
  ProgressCallback count = [this](const std::string& file, std::int64_t, std::int64_t total) {
    EXPECT_EQ(file, "launcher.bin");
    EXPECT_EQ(total, 400000);
    ++progress_calls;
  };
};

TEST_F(CacheTest, DownloadsOnceThenServesTheVerifiedEntryOffline) {
  const auto path = checker.download_artifact(artifact, cache.path(), count);
  // The folder is named by the first 16 hex digits of the hash, so builds with different contents
  // normally do not share a folder even when their file names are equal.
  EXPECT_EQ(path, cache.path() / artifact.sha256.substr(0, 16) / "launcher.bin");
  EXPECT_EQ(read_text(path), BUILD);
  EXPECT_GT(progress_calls, 0);
#ifndef _WIN32
  // Created owner-only, then made executable.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0711));
  // Windows decides by the name what a file is, so nothing is added there.
  const auto before = std::filesystem::status(path).permissions();
  // Take the execute bits away to see who puts them back. The Windows rule must leave 0600 alone,
  // while the other rule adds 0111 and so returns to 0711.
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  ensure_openable(path, Platform::windows);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  ensure_openable(path, Platform::other);
  EXPECT_EQ(std::filesystem::status(path).permissions(), before);
#endif
  // Just the build itself remains: no partial or temporary file may stay beside it after a
  // successful download.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

  // With the server gone, the second call can succeed only from the cache. The counter is cleared
  // because the first download raised it, and it must stay at zero as nothing is transferred.
  server.reset();
  progress_calls = 0;
  EXPECT_EQ(checker.download_artifact(artifact, cache.path(), count), path);
  EXPECT_EQ(progress_calls, 0);
}

TEST_F(CacheTest, ADamagedEntryIsDownloadedAgainAndAMismatchLeavesNothing) {
  // Plants wrong bytes exactly where the checker will look, so the entry exists but fails
  // verification and has to be replaced.
  const auto path = launcher_artifact_cache_path(artifact, cache.path());
  write_text(path, "damaged");
  EXPECT_EQ(read_text(checker.download_artifact(artifact, cache.path())), BUILD);

  // Another hash also means another cache folder, so the good entry from above cannot be served in
  // its place and the download really takes place.
  LauncherArtifact wrong = artifact;
  wrong.sha256 = std::string(64, 'b');
  try {
    checker.download_artifact(wrong, cache.path());
    FAIL();
  } catch (const DataError& error) {
    EXPECT_STREQ(error.what(), "Hash mismatch for launcher update artifact launcher.bin");
  }
  const auto folder = launcher_artifact_cache_path(wrong, cache.path()).parent_path();
  // is_empty throws for a missing path, so this also shows that the folder was created and only
  // the rejected file was taken away.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  LauncherArtifact unsafe = artifact;
  unsafe.file = "../escape";
  unsafe.sha256 = std::string(64, 'c');
  EXPECT_THROW(checker.download_artifact(unsafe, cache.path()), DataError);
  // The name is refused before anything touches the disk: not even the folder for this hash, its
  // first 16 characters, was made.
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "cccccccccccccccc"));
}

TEST_F(CacheTest, TwoLaunchersFillTheSameEntry) {
  // Each run has its own client and checker, as separate launchers would. The cache folder is what
  // they compete for.
  const auto fill = [this] {
    HttpClient own_http;
    LauncherUpdateChecker own{own_http};
    own.download_artifact(artifact, cache.path());
  };
#ifdef _WIN32
  // Two threads: a Windows test program under Wine starts no copy of itself cheaply.
  std::exception_ptr failures[2];
  std::thread launchers[2];
  for (int i = 0; i < 2; ++i) {
    // An exception that leaves a std::thread ends the whole program, so each thread stores its own
    // in its own slot. The slots are read only after both joins, which makes that free of races.
    launchers[i] = std::thread([&, i] {
      try {
        fill();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
  }
  for (std::thread& launcher : launchers) {
    launcher.join();
  }
  for (const std::exception_ptr& failure : failures) {
    EXPECT_FALSE(failure);
  }
#else
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    if (child == 0) {
      // The child must leave through _exit on both paths. Returning would run the rest of the test
      // and the fixture's destructors in a second process, while the parent still needs the server
      // and the cache.
      try {
        fill();
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so that is tested first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif
  const auto path = launcher_artifact_cache_path(artifact, cache.path());
  EXPECT_TRUE(verify_artifact_file(path, artifact));
  // Whichever launcher finished last, one verified file is left and neither has abandoned a
  // temporary one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(CacheTest, CheckFindsANewerVersionOnly) {
  // The extra braces around the artifact make an array holding one object. nlohmann::json reads a
  // braced list as an object only when each element is a pair that starts with a string.
  const nlohmann::json manifest = {{"version", "0.2.0"},
                                   {"tag", "v0.2.0"},
                                   {"generatedAt", "2026-12-01"},
                                   {"artifacts",
                                    {{{"os", "linux"},
                                      {"arch", "x64"},
                                      {"url", artifact.url},
                                      {"file", "launcher.bin"},
                                      {"size", artifact.size},
                                      {"sha256", artifact.sha256}}}}};
  write_text(server->root() / "launcher-manifest.json", manifest.dump());
  const std::string url = server->http_url("/launcher-manifest.json");
  EXPECT_FALSE(checker.check(url, "0.2.0", "linux", "x64").has_value());
  // Not newer: no artifact is looked for, so a missing build for this system is no error.
  EXPECT_FALSE(checker.check(url, "0.3.0", "windows", "x64").has_value());
  const auto update = checker.check(url, "0.1.20", "linux", "x64");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->current_version, "0.1.20");
  EXPECT_EQ(update->artifact.file, "launcher.bin");
  // The same missing build is an error once the version is newer, because now an artifact has to
  // be chosen.
  EXPECT_THROW(checker.check(url, "0.1.20", "windows", "x64"), DataError);

  // Hostile manifests end in one line: a version of any length, a document nested too deeply.
  nlohmann::json long_version = manifest;
  // The long suffix makes this a prerelease of 0.2.0. It ranks above 0.1.20 and is offered there,
  // but below the finished 0.2.0, where it is not.
  long_version["version"] = "0.2.0-" + std::string(100000, 'a');
  write_text(server->root() / "launcher-manifest.json", long_version.dump());
  EXPECT_TRUE(checker.check(url, "0.1.20", "linux", "x64").has_value());
  EXPECT_FALSE(checker.check(url, "0.2.0", "linux", "x64").has_value());
  write_text(server->root() / "launcher-manifest.json",
             "{\"version\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  // The brackets balance, so the text is well-formed JSON and depth is the one reason to refuse
  // it. The failure must arrive as a DataError, not as a stack overflow.
  try {
    checker.check(url, "0.1.20", "linux", "x64");
    FAIL() << "no failure";
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()), "The launcher update manifest at " + url + " is nested too deeply");
  }
}

}  // namespace
}  // namespace carrowind

namespace carrowind {
namespace {

TEST_F(CacheTest, WithAPublisherKeyOnlyCorrectlySignedBuildsAreKept) {
  TempDir keys;
  // Two separate key pairs: the checker knows only the publisher's public key, so the stranger's
  // signatures are well made but must not count.
  const testing::PublisherKey publisher(keys.path());
  const testing::PublisherKey stranger(keys.path() / "other");
  LauncherUpdateChecker signed_only(http, publisher.public_key);

  LauncherArtifact unsigned_build = artifact;
  try {
    signed_only.download_artifact(unsigned_build, cache.path());
    FAIL();
  } catch (const DataError& error) {
    EXPECT_STREQ(error.what(), "Launcher update artifact launcher.bin is not signed by its publisher");
  }
  const auto target = launcher_artifact_cache_path(artifact, cache.path());
  EXPECT_FALSE(std::filesystem::exists(target));

  write_text(keys.path() / "other-bytes", "something else");
  // Each signature breaks one thing: the right bytes under the wrong key, the right key over the
  // wrong bytes, and text that is no signature. All three give the same message, which differs
  // from the one for a missing signature.
  for (const auto& [signature, why] :
       {std::pair{sign_file(server->root() / "builds" / "launcher.bin", stranger.private_key_file), "another key"},
        std::pair{sign_file(keys.path() / "other-bytes", publisher.private_key_file), "other bytes"},
        std::pair{std::string("not base64!"), "garbage"}}) {
    LauncherArtifact falsely_signed = artifact;
    falsely_signed.signature = signature;
    try {
      signed_only.download_artifact(falsely_signed, cache.path());
      ADD_FAILURE() << why;
    } catch (const DataError& error) {
      EXPECT_STREQ(error.what(), "Launcher update artifact launcher.bin has an invalid signature") << why;
    }
    // The bytes match the manifest's hash, yet a build that fails its signature must not stay
    // where a later run would find it.
    EXPECT_TRUE(std::filesystem::is_empty(target.parent_path())) << why;
  }

  LauncherArtifact signed_build = artifact;
  signed_build.signature = sign_file(server->root() / "builds" / "launcher.bin", publisher.private_key_file);
  const auto path = signed_only.download_artifact(signed_build, cache.path());
  EXPECT_NO_THROW(verify_launcher_build(path, signed_build, publisher.public_key));

  // A build that verified once is checked again at every use.
  write_text(path, std::string(BUILD.size(), 'X'));
  // The replacement has the same 400000 bytes in length, so a check of the size alone would let it
  // through.
  EXPECT_THROW(verify_launcher_build(path, signed_build, publisher.public_key), DataError);
  // A cached build whose manifest entry lost its signature is refused and not kept.
  write_text(path, BUILD);
  // The right bytes are back in place, so the missing signature is the sole cause of the refusal.
  // Deleting the file keeps it from being found there later.
  EXPECT_THROW(signed_only.download_artifact(unsigned_build, cache.path()), DataError);
  EXPECT_FALSE(std::filesystem::exists(path));

  // Without a key, builds are checked by size and SHA-256 alone, signed or not.
  EXPECT_NO_THROW(checker.download_artifact(unsigned_build, cache.path()));
}

}  // namespace
}  // namespace carrowind
