// SHA-256 digests with OpenSSL, which uses the processor's SHA instructions where it has them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of some bytes.
std::string sha256_hex(std::string_view data);

// The digest of a file's content, read from the start in pieces of 1 MiB. A file that cannot
// be opened or read throws OSError.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace carrowind
