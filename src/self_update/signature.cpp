/*
 * Signs whole files with Ed25519 and verifies such signatures through OpenSSL, with keys and
 * signatures carried as base64 text. sign_file ends in base64_encode, and verify_file_signature
 * starts by decoding both of its texts, so the output of one is the input of the other. Both map
 * the file and pass its bytes in a single call. Verification answers false on failure, while
 * signing throws RuntimeError.
 */
#include "self_update/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/errors.hpp"
#include "os/mapped_file.hpp"

namespace carrowind {
namespace {

// Lets unique_ptr release OpenSSL's objects on every path out, early returns and exceptions
// included.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Each started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a closing
  // zero, hence the extra one. A 64-byte signature needs 4 * 22 + 1 = 89; the returned length, 88,
  // leaves the zero out and the resize drops it.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string bytes(3 * text.size() / 4, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
    ++padding;
  }
  // A 32-byte key is 44 characters ending in one '=': 33 bytes are decoded, and taking off the
  // padding leaves 32. Without this the length checks in verify_file_signature would refuse every
  // proper key.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

bool verify_file_signature(const std::filesystem::path& path, std::string_view signature_base64,
                           std::string_view public_key_base64) {
  const auto key_bytes = base64_decode(public_key_base64);
  const auto signature = base64_decode(signature_base64);
  // The raw sizes for Ed25519 are fixed: 32 bytes for a public key, 64 for a signature. Other
  // lengths are turned away before OpenSSL sees them.
  if (!key_bytes || key_bytes->size() != 32 || !signature || signature->size() != 64) {
    return false;
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()), key_bytes->size()));
  // Ed25519 signs a whole message at once: the file is mapped rather than read.
  const MappedFile file(path);
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // Creating the key, mapping the file and allocating the context are all checked here, before
  // first use. No digest is named because Ed25519 does its own hashing, and OpenSSL expects null
  // there.
  if (!key || !file.valid() || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a match. A mismatch gives 0 and other errors may give a negative number, which
  // would count as true if the result were used as a bool.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          file.data(), file.size()) == 1;
}

std::string sign_file(const std::filesystem::path& path, const std::filesystem::path& private_key_pem) {
  std::FILE* key_file = std::fopen(private_key_pem.string().c_str(), "r");
  if (key_file == nullptr) {
    throw RuntimeError("Cannot read the signing key file");
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr));
  // Closed before the key is examined, so the throw below cannot leave the file open.
  std::fclose(key_file);
  // A PEM file can hold a private key of another type, such as RSA, which would load without
  // complaint.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw RuntimeError("The signing key file does not hold an Ed25519 private key");
  }
  const MappedFile file(path);
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which the resize
  // below applies.
  std::size_t length = signature.size();
  if (!file.valid() || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, file.data(),
                     file.size()) != 1) {
    throw RuntimeError("Cannot sign " + path.filename().string());
  }
  signature.resize(length);
  return base64_encode(signature);
}

}  // namespace carrowind
