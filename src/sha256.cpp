#include "sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

std::string sha256_file(const std::filesystem::path& path) {
  constexpr std::size_t PIECE = 1 << 20;
  const FileHandle handle = open_file(path, "rb");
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
