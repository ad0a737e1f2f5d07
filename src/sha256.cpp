#include "sha256.hpp"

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

#include "errors.hpp"
#include "file_io.hpp"

namespace carrowind {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {

// Looking the algorithm up in OpenSSL's providers costs more than hashing a small file, so it is
// done once per process.
const EVP_MD* sha256_algorithm() {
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

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(context_->md, data.data(), data.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4U];
    text += HEX[digest[i] & 0x0FU];
  }
  return text;
}

std::string sha256_hex(std::string_view data) {
  Sha256 digest;
  digest.update(data);
  return digest.hex_digest();
}

namespace {

constexpr std::size_t FILE_PIECE = 1 << 20;
// Below this, handing pieces to another thread costs more than it saves.
constexpr std::int64_t PIPELINED_FILE_SIZE = 16 << 20;

}  // namespace

struct Sha256Pipeline::State {
  static constexpr std::size_t BUFFERS = 4;

  struct Buffer {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(FILE_PIECE);
    std::size_t size = 0;
  };

  std::mutex mutex;
  std::condition_variable filled;
  std::condition_variable emptied;
  std::array<Buffer, BUFFERS> buffers;
  std::size_t next_to_fill = 0;
  std::size_t next_to_hash = 0;
  std::size_t waiting = 0;  // filled, not yet hashed
  bool hashing = false;     // the worker holds a buffer
  bool stopping = false;
  std::unique_ptr<Sha256> digest = std::make_unique<Sha256>();
  std::thread worker;

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      filled.wait(lock, [this] { return waiting > 0 || stopping; });
      if (waiting == 0) {
        return;
      }
      Buffer& buffer = buffers[next_to_hash];
      hashing = true;
      lock.unlock();
      digest->update({buffer.bytes.get(), buffer.size});
      lock.lock();
      hashing = false;
      next_to_hash = (next_to_hash + 1) % BUFFERS;
      --waiting;
      emptied.notify_all();
    }
  }

  void wait_until_idle(std::unique_lock<std::mutex>& lock) {
    emptied.wait(lock, [this] { return waiting == 0 && !hashing; });
  }
};

Sha256Pipeline::Sha256Pipeline() : state_(std::make_unique<State>()) {
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

Sha256Pipeline::~Sha256Pipeline() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->filled.notify_all();
  state_->worker.join();
}

void Sha256Pipeline::begin() {
  std::unique_lock lock(state_->mutex);
  state_->wait_until_idle(lock);
  state_->digest = std::make_unique<Sha256>();
}

char* Sha256Pipeline::free_buffer() {
  std::unique_lock lock(state_->mutex);
  state_->emptied.wait(lock, [this] { return state_->waiting < State::BUFFERS; });
  // The buffer is the giver's until it is submitted.
  return state_->buffers[state_->next_to_fill].bytes.get();
}

void Sha256Pipeline::submit(std::size_t size) {
  const std::lock_guard lock(state_->mutex);
  state_->buffers[state_->next_to_fill].size = size;
  state_->next_to_fill = (state_->next_to_fill + 1) % State::BUFFERS;
  ++state_->waiting;
  state_->filled.notify_one();
}

std::size_t Sha256Pipeline::piece_size() { return FILE_PIECE; }

void Sha256Pipeline::update(std::string_view data) {
  while (!data.empty()) {
    char* buffer = free_buffer();
    const std::size_t size = std::min(data.size(), FILE_PIECE);
    std::memcpy(buffer, data.data(), size);
    data.remove_prefix(size);
    submit(size);
  }
}

std::string Sha256Pipeline::finish() {
  std::unique_lock lock(state_->mutex);
  state_->wait_until_idle(lock);
  return state_->digest->hex_digest();
}

std::string sha256_file(const std::filesystem::path& path) {
  const FileHandle handle = open_file(path, "rb");
  std::FILE* file = handle.get();
  // The stream's own buffer would only add a copy to reads this large.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  std::size_t count = 0;
  if (!unknown && size >= static_cast<std::uintmax_t>(PIPELINED_FILE_SIZE)) {
    // Reading the next piece and hashing the last overlap, straight in the pipeline's buffers.
    Sha256Pipeline pipeline;
    while ((count = std::fread(pipeline.free_buffer(), 1, FILE_PIECE, file)) > 0) {
      pipeline.submit(count);
    }
    if (std::ferror(file) != 0) {
      throw OSError(os_error_text({errno, std::generic_category()}, path));
    }
    return pipeline.finish();
  }
  // Not zero-filled: a game has thousands of files, each hashed on every update.
  const auto buffer = std::make_unique_for_overwrite<char[]>(FILE_PIECE);
  Sha256 digest;
  while ((count = std::fread(buffer.get(), 1, FILE_PIECE, file)) > 0) {
    digest.update({buffer.get(), count});
  }
  if (std::ferror(file) != 0) {
    throw OSError(os_error_text({errno, std::generic_category()}, path));
  }
  return digest.hex_digest();
}

unsigned digest_threads() { return std::clamp(std::thread::hardware_concurrency(), 1U, 8U); }

std::vector<FileDigest> sha256_files(const std::vector<std::filesystem::path>& files,
                                     const std::vector<std::int64_t>& sizes, unsigned threads) {
  std::vector<FileDigest> digests(files.size());
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t taken = next++; taken < order.size(); taken = next++) {
      FileDigest& result = digests[order[taken]];
      try {
        result.sha256 = sha256_file(files[order[taken]]);
      } catch (...) {
        result.failure = std::current_exception();
      }
    }
  };
  const unsigned count = std::max(1U, std::min<unsigned>(threads, static_cast<unsigned>(files.size())));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < count; ++i) {
    pool.emplace_back(work);
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }
  return digests;
}

}  // namespace carrowind
