/*
 * Computes SHA-256 through OpenSSL's EVP calls for bytes in memory, bytes arriving in pieces and
 * whole files, and converts digests to and from hexadecimal. The background variant copies its
 * input into a ring of buffers that one worker hashes in order, coordinated by a mutex and two
 * condition variables; without a worker the caller hashes each buffer itself. Many files are
 * shared out among threads by one atomic counter, and each result goes into its own slot.
 */
#include "files/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/errors.hpp"
#include "files/file_io.hpp"

namespace carrowind {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

// Looking the algorithm up in OpenSSL's providers costs more than hashing a small file, so it is
// done once per process.
const EVP_MD* sha256_algorithm() {
  // A failed fetch is remembered as null too, so every Sha256 constructed afterwards in this
  // process throws.
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->md == nullptr || sha256_algorithm() == nullptr ||
      EVP_DigestInit_ex2(context_->md, sha256_algorithm(), nullptr) != 1) {
    throw RuntimeError("SHA-256 is not available");
  }
}

// Defined here because destroying the unique_ptr needs the complete Context.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) { EVP_DigestUpdate(context_->md, data.data(), data.size()); }

std::array<unsigned char, 32> Sha256::digest() {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  return digest;
}

// Initialising again discards whatever update() had gathered, and the context ends finalised:
// follow this call with another digest_of, not with update.
std::array<unsigned char, 32> Sha256::digest_of(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context_->md, sha256_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context_->md, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1) {
    throw RuntimeError("SHA-256 is not available");
  }
  return digest;
}

std::string hex_of(const std::array<unsigned char, 32>& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    text += HEX[byte >> 4U];
    text += HEX[byte & 0x0FU];
  }
  return text;
}

std::optional<std::array<unsigned char, 32>> digest_of_hex(std::string_view hex) {
  // A digit's value by table, 16 for anything else: a manifest of a million files and its record
  // give two million digests to read.
  static constexpr std::array<unsigned char, 256> VALUES = [] {
    std::array<unsigned char, 256> values{};
    values.fill(16);
    for (int digit = 0; digit < 10; ++digit) {
      values[static_cast<std::size_t>('0' + digit)] = static_cast<unsigned char>(digit);
    }
    for (int digit = 0; digit < 6; ++digit) {
      values[static_cast<std::size_t>('a' + digit)] = static_cast<unsigned char>(10 + digit);
    }
    return values;
  }();
  std::array<unsigned char, 32> digest{};
  if (hex.size() != digest.size() * 2) {
    return std::nullopt;
  }
  unsigned invalid = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const unsigned high = VALUES[static_cast<unsigned char>(hex[2 * i])];
    const unsigned low = VALUES[static_cast<unsigned char>(hex[2 * i + 1])];
    // Valid digits are 0 to 15, so bit 16 marks a bad character, and collecting it spares a branch
    // per digit. "3f" gives 3 and 15, hence 0x3F; "3g" gives 3 and 16 and sets the mark.
    // Upper-case letters count as bad.
    invalid |= (high | low) & 16U;
    digest[i] = static_cast<unsigned char>((high << 4U) | (low & 15U));
  }
  if (invalid != 0) {
    return std::nullopt;
  }
  return digest;
}

std::string Sha256::hex_digest() { return hex_of(digest()); }

// The mutex guards `next_to_hash`, `waiting` and `stopping`. `filled` and `next_to_fill` belong to
// the caller alone, and a piece's bytes pass to the worker with the hand-over. While a worker
// runs, `digest` is the worker's until `waiting` is 0.
struct BackgroundSha256::State {
  static constexpr std::size_t PIECES = 4;
  static constexpr std::size_t PIECE = 1 << 20;

  std::array<std::unique_ptr<char[]>, PIECES> pieces;
  std::array<std::size_t, PIECES> sizes{};
  // The piece being filled is the caller's alone: it is never among the `waiting` ones, which
  // run from `next_to_hash` on.
  std::size_t next_to_fill = 0;
  std::size_t filled = 0;

  std::mutex mutex;
  std::condition_variable handed_over;
  std::condition_variable hashed;
  std::size_t next_to_hash = 0;
  std::size_t waiting = 0;  // handed over, not hashed yet (the one being hashed included)
  bool stopping = false;
  Sha256 digest;
  std::thread worker;

  State() {
    for (auto& piece : pieces) {
      piece = std::make_unique_for_overwrite<char[]>(PIECE);
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      handed_over.wait(lock, [this] { return waiting > 0 || stopping; });
      // Tested before taking a piece, so stopping abandons the pieces still waiting instead of
      // hashing them.
      if (stopping) {
        return;
      }
      const std::size_t index = next_to_hash;
      // Hashing runs unlocked so that the caller can hand over more meanwhile. The piece still
      // counts in `waiting` until it is done, which keeps the caller from refilling it.
      lock.unlock();
      digest.update({pieces[index].get(), sizes[index]});
      lock.lock();
      next_to_hash = (next_to_hash + 1) % PIECES;
      --waiting;
      hashed.notify_one();
    }
  }
};

BackgroundSha256::BackgroundSha256(const ThreadStarter& start) : state_(std::make_unique<State>()) {
  try {
    // The thread uses a plain pointer to the State, which stays valid because the destructor joins
    // the thread before the State is freed.
    state_->worker = start([state = state_.get()] { state->run(); });
  } catch (const std::system_error&) {
    // Hashed by the caller in hand_over.
  }
}

BackgroundSha256::~BackgroundSha256() {
  if (!state_->worker.joinable()) {
    return;
  }
  {
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->handed_over.notify_one();
  state_->worker.join();
}

void BackgroundSha256::update(std::string_view data) {
  State& state = *state_;
  while (!data.empty()) {
    // A full piece is handed over only when more bytes come or the digest is asked for. Given 1.5
    // MiB at the start, the loop fills piece 0, hands it over, then leaves 0.5 MiB in piece 1.
    if (state.filled == State::PIECE) {
      hand_over();
    }
    const std::size_t count = std::min(data.size(), State::PIECE - state.filled);
    std::memcpy(state.pieces[state.next_to_fill].get() + state.filled, data.data(), count);
    state.filled += count;
    data.remove_prefix(count);
  }
}

void BackgroundSha256::hand_over() {
  State& state = *state_;
  if (!state.worker.joinable()) {
    state.digest.update({state.pieces[state.next_to_fill].get(), state.filled});
    state.filled = 0;
    return;
  }
  std::unique_lock lock(state.mutex);
  state.sizes[state.next_to_fill] = state.filled;
  state.next_to_fill = (state.next_to_fill + 1) % State::PIECES;
  state.filled = 0;
  ++state.waiting;
  state.handed_over.notify_one();
  // With all four waiting, `next_to_fill` has come round to the oldest piece, which the worker may
  // still be reading. Handing over piece 3 while 0, 1 and 2 wait makes it 0, so the caller must
  // wait until piece 0 is hashed.
  state.hashed.wait(lock, [&state] { return state.waiting < State::PIECES; });
}

std::string BackgroundSha256::hex_digest() {
  // The last piece is usually only partly full and would otherwise be left out. Once `waiting` is
  // 0 the worker no longer touches the digest, so the caller may finish it.
  if (state_->filled > 0) {
    hand_over();
  }
  std::unique_lock lock(state_->mutex);
  state_->hashed.wait(lock, [this] { return state_->waiting == 0; });
  return state_->digest.hex_digest();
}

std::string sha256_hex(std::string_view data) { return hex_of(sha256_bytes(data)); }

std::array<unsigned char, 32> sha256_bytes(std::string_view data) { return Sha256().digest_of(data); }

std::string sha256_file(const FileSpot& spot, Links links) {
  constexpr std::size_t PIECE = 1 << 20;
  const FileHandle handle = open_for_reading(spot, links);
  std::FILE* file = handle.get();
  // The stream's own buffer would only add a copy to reads this large.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // Not zero-filled: a game has thousands of files, each hashed on every update. Reading and
  // hashing stay on one thread: handing pieces to a second one measured slower (the copy between
  // the cores costs more than the overlap gains on two).
  const auto buffer = std::make_unique_for_overwrite<char[]>(PIECE);
  Sha256 digest;
  std::size_t count = 0;
  while ((count = std::fread(buffer.get(), 1, PIECE, file)) > 0) {
    digest.update({buffer.get(), count});
  }
  // A count of zero ends the loop at the end of the file and on a read error alike; only this test
  // keeps a partial digest from being returned as the file's.
  if (std::ferror(file) != 0) {
    throw SystemError(os_error_text({errno, std::generic_category()}, spot.path()));
  }
  return digest.hex_digest();
}

// hardware_concurrency() may return 0 when the count is unknown; the lower bound turns that into
// one thread.
unsigned digest_threads() { return std::clamp(std::thread::hardware_concurrency(), 1U, 8U); }

std::vector<FileDigest> sha256_files(const std::vector<std::filesystem::path>& files,
                                     const std::vector<std::int64_t>& sizes, unsigned threads,
                                     const ThreadStarter& start) {
  std::vector<FileDigest> digests(files.size());
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indexes, not the files, so results can keep the caller's order: sizes 5, 90, 20 give the
  // order 1, 2, 0, and the first file taken still reports into digests[1]. `sizes` needs an entry
  // for every file.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    // Each fetch of the counter yields a different index, so no two threads write the same result
    // and the vector needs no lock.
    for (std::size_t taken = next++; taken < order.size(); taken = next++) {
      FileDigest& result = digests[order[taken]];
      try {
        result.sha256 = sha256_file(files[order[taken]]);
      } catch (...) {
        // Kept with its own file, so one unreadable file does not stop the others from being
        // hashed.
        result.failure = std::current_exception();
      }
    }
  };
  run_on_threads(std::min<unsigned>(threads, static_cast<unsigned>(files.size())), work, start);
  return digests;
}

}  // namespace carrowind
