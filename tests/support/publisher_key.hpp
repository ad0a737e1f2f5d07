// A launcher publisher's Ed25519 key pair, made for a test.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "files/file_io.hpp"
#include "signing/signature.hpp"

namespace carrowind::testing {

// A publisher's key pair made for the test: the private key as a PEM file, the public key as
// base64 of its raw bytes.
struct PublisherKey {
  explicit PublisherKey(const std::filesystem::path& folder) : private_key_file(folder / "publisher.pem") {
    std::filesystem::create_directories(folder);
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    const FileHandle out = open_for_replacing(private_key_file, FileAccess::usual);
    PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    public_key = base64_encode(std::string_view(reinterpret_cast<const char*>(raw), length));
    EVP_PKEY_free(key);
  }
  std::filesystem::path private_key_file;
  std::string public_key;
};

}  // namespace carrowind::testing
