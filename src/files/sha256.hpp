// SHA-256 digests with OpenSSL, which uses the processor's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "os/files.hpp"
#include "os/held_folder.hpp"

namespace carrowind {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // 64 lower-case hexadecimal digits; the digest cannot be updated afterwards.
  std::string hex_digest();
  // The same as 32 bytes.
  std::array<unsigned char, 32> digest();

  // The digest of `data` alone, whatever was given before; the object is then ready for the next.
  // Block sums take a digest of every block, millions for a release: one object reused for them
  // spares setting up a context for each, which costs several times the hashing of a 1 KiB block.
  std::array<unsigned char, 32> digest_of(std::string_view data);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of bytes that arrive in pieces, computed on a thread of its own so that the caller
// can go on receiving meanwhile. update() copies the bytes into one of four pieces of 1 MiB and
// hands a piece over only once it is full: the threads meet once per MiB, not once per read, and
// the caller waits only when all four are still being hashed.
class BackgroundSha256 {
 public:
  // Where no thread can be had, the bytes are hashed by the caller as they come.
  explicit BackgroundSha256(const ThreadStarter& start = start_thread);
  // Stops the thread, also when hex_digest() was never asked for (a broken download).
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void update(std::string_view data);
  // Waits for every byte given so far; the digest cannot be updated afterwards.
  std::string hex_digest();

 private:
  struct State;
  void hand_over();
  std::unique_ptr<State> state_;
};

// The digest of some bytes.
std::string sha256_hex(std::string_view data);

// A digest as 64 lower-case hexadecimal digits, and back: nothing for a text of any other form.
std::string hex_of(const std::array<unsigned char, 32>& digest);
std::optional<std::array<unsigned char, 32>> digest_of_hex(std::string_view hex);

// The digest of no bytes at all.
inline constexpr std::string_view EMPTY_FILE_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
std::array<unsigned char, 32> sha256_bytes(std::string_view data);

// The digest of a file's content, read from the start in pieces of 1 MiB. A file that cannot
// be opened or read throws SystemError, as does a link at the spot with Links::refuse.
std::string sha256_file(const FileSpot& spot, Links links = Links::follow);

// The digest of a file, or why there is none (the SystemError of sha256_file).
struct FileDigest {
  std::string sha256;
  std::exception_ptr failure;
};

// The digests of many files, computed on up to `threads` threads at once (largest files first,
// so that one large file does not run alone at the end); in the order of `files`. `sizes` are the
// files' sizes as known, for that order. Each thread holds one piece of 1 MiB. The calling thread
// is one of them; when the system refuses more, those that started do the work.
std::vector<FileDigest> sha256_files(const std::vector<std::filesystem::path>& files,
                                     const std::vector<std::int64_t>& sizes, unsigned threads,
                                     const ThreadStarter& start = start_thread);

// How many threads hash at once: one per core, at most eight.
unsigned digest_threads();

}  // namespace carrowind
