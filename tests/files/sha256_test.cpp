// SHA-256 of bytes and files: in pieces, on a thread beside the caller, and many files at once.
#include "files/sha256.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

using testing::TempDir;
using testing::write_text;

constexpr const char* ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, FilesAndPieces) {
  TempDir folder;
  write_text(folder.path() / "abc", "abc");
  EXPECT_EQ(sha256_file(folder.path() / "abc"), ABC_SHA256);
  Sha256 digest;
  digest.update("a");
  digest.update("bc");
  EXPECT_EQ(digest.hex_digest(), ABC_SHA256);
  EXPECT_THROW(sha256_file(folder.path() / "missing"), SystemError);
}

// Bytes fed in pieces that fall across the 1 MiB hand-overs, more than the four pieces hold at
// once; and a digest abandoned half-way, as a broken download leaves it.
TEST(Sha256, OnAThreadOfItsOwnLikeOneAfterTheOther) {
  std::string bytes(9 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 31) % 251);
  }
  const std::vector<std::vector<std::size_t>> feeds = {
      {}, {0}, {3}, {1 << 20}, {(1 << 20) - 1, 2, (3 << 20) + 5, 1}, std::vector<std::size_t>(90, 100000)};
  for (const auto& feed : feeds) {
    BackgroundSha256 digest;
    std::size_t offset = 0;
    for (const std::size_t size : feed) {
      digest.update(std::string_view(bytes).substr(offset, size));
      offset += size;
    }
    EXPECT_EQ(digest.hex_digest(), sha256_hex(std::string_view(bytes).substr(0, offset))) << offset << " bytes";
  }
  BackgroundSha256 abandoned;
  abandoned.update(bytes);
}

// A system that gives fewer threads than asked for (a limit on processes, memory pressure) gets
// the work done by those that started, or by the caller alone.
TEST(Sha256, ThreadsTheSystemRefusesAreDoneWithout) {
  TempDir folder;
  std::vector<std::filesystem::path> files;
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < 12; ++i) {
    files.push_back(folder.path() / std::to_string(i));
    write_text(files.back(), std::string(static_cast<std::size_t>(1000 * i), 'x'));
    sizes.push_back(1000 * i);
  }
  for (const int allowed : {0, 1, 2}) {
    int started = 0;
    const ThreadStarter limited = [&](std::function<void()> work) {
      if (started == allowed) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread(std::move(work));
    };
    const std::vector<FileDigest> digests = sha256_files(files, sizes, 8, limited);
    ASSERT_EQ(digests.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(digests[i].sha256, sha256_hex(std::string(i * 1000, 'x'))) << allowed << " threads, file " << i;
    }
    EXPECT_EQ(started, allowed);
  }
  const std::string bytes(3 << 20, 'b');
  BackgroundSha256 on_the_caller([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  on_the_caller.update(bytes);
  EXPECT_EQ(on_the_caller.hex_digest(), sha256_hex(bytes));
}

// Many files at once, on several threads, each result in its own place; a file that vanished
// gives the system's text.
TEST(Sha256, ManyFilesAtOnce) {
  TempDir folder;
  const std::string large(20 << 20, 'L');
  write_text(folder.path() / "large", large);
  write_text(folder.path() / "abc", "abc");
  const std::vector<std::filesystem::path> files = {folder.path() / "abc", folder.path() / "vanished",
                                                    folder.path() / "large"};
  const std::vector<FileDigest> digests = sha256_files(files, {3, 3, 20 << 20}, 4);
  ASSERT_EQ(digests.size(), 3U);
  EXPECT_EQ(digests[0].sha256, ABC_SHA256);
  EXPECT_EQ(digests[2].sha256, sha256_hex(large));
  ASSERT_TRUE(digests[1].failure);
  try {
    std::rethrow_exception(digests[1].failure);
  } catch (const SystemError& error) {
#ifdef _WIN32
    const std::error_code missing(2, std::system_category());  // ERROR_FILE_NOT_FOUND, in Windows' words
#else
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
#endif
    EXPECT_EQ(std::string(error.what()), os_error_text(missing, files[1]));
  }
}

}  // namespace
}  // namespace carrowind
