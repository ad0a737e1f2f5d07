/*
 * Signs and verifies with Ed25519 through OpenSSL, with keys and signatures carried as base64
 * text. The file variants map the file and hand its bytes to the in-memory functions, so both
 * forms give the same signature for the same bytes. Verification reports a rejected key or
 * signature as false, whereas signing throws, since a publisher must not go on without a
 * signature.
 */
#include "signing/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/errors.hpp"
#include "os/mapped_file.hpp"

namespace carrowind {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Throws RuntimeError with one line that never holds the key.
std::unique_ptr<EVP_PKEY, KeyFree> read_private_key(const std::filesystem::path& private_key_pem) {
  std::FILE* key_file = std::fopen(private_key_pem.string().c_str(), "r");
  if (key_file == nullptr) {
    throw RuntimeError("Cannot read the signing key file");
  }
  // The key is owned from here on, so both the throw below and a normal return release it. With no
  // callback given, OpenSSL's default one asks for the passphrase of an encrypted PEM.
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr));
  std::fclose(key_file);
  // Other key types parse as well, so the type is checked too; the callers rely on the 32-byte key
  // and 64-byte signature of Ed25519.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw RuntimeError("The signing key file does not hold an Ed25519 private key");
  }
  return key;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters for every started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. A 32-byte key takes 4 * 11 + 1 = 45 here and is cut to 44 below.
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
  // Room for the padded size: the 44 characters of a 32-byte key decode to 33 bytes, the last of
  // which stands for the "=".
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
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

bool verify_signature(std::string_view message, std::string_view signature_base64, std::string_view public_key_base64) {
  const auto key_bytes = base64_decode(public_key_base64);
  const auto signature = base64_decode(signature_base64);
  // The raw sizes are fixed by Ed25519. Checking them first keeps a truncated value from reaching
  // OpenSSL.
  if (!key_bytes || key_bytes->size() != 32 || !signature || signature->size() != 64) {
    return false;
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()), key_bytes->size()));
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes the
  // initialisation fail.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a match. Other results, including negative error codes, must not be read as true.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool verify_file_signature(const std::filesystem::path& path, std::string_view signature_base64,
                           std::string_view public_key_base64) {
  // Ed25519 signs a whole message at once: the file is mapped rather than read.
  const MappedFile file(path);
  // The validity test comes first, so the mapping's data is not used when the file could not be
  // mapped.
  return file.valid() && verify_signature(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                                          signature_base64, public_key_base64);
}

std::string sign_bytes(std::string_view message, const std::filesystem::path& private_key_pem) {
  const auto key = read_private_key(private_key_pem);
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  // Goes in as the room available and comes back as the bytes written.
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw RuntimeError("Cannot sign with the signing key");
  }
  signature.resize(length);
  return base64_encode(signature);
}

std::string public_key_of(const std::filesystem::path& private_key_pem) {
  const auto key = read_private_key(private_key_pem);
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  // The public half is derived from the private key, so the two cannot get out of step.
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) {
    throw RuntimeError("The signing key file does not hold an Ed25519 private key");
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

std::string sign_file(const std::filesystem::path& path, const std::filesystem::path& private_key_pem) {
  const MappedFile file(path);
  if (!file.valid()) {
    throw RuntimeError("Cannot sign " + path.filename().string());
  }
  return sign_bytes(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), private_key_pem);
}

}  // namespace carrowind
