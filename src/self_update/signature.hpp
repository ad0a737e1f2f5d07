// Ed25519 signatures over whole files, so a launcher build can be traced to its publisher and
// not merely to whoever could write the manifest.
#pragma once

#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

namespace carrowind {

// True when `signature_base64` is a valid Ed25519 signature of the file's bytes under the raw
// 32-byte public key given in base64. Never fails: a malformed key, signature or file is false.
bool verify_file_signature(const std::filesystem::path& path, std::string_view signature_base64,
                           std::string_view public_key_base64);

// The base64 signature of the file's bytes with the Ed25519 private key in the PEM file.
// Throws RuntimeError with one line that never holds the key.
std::string sign_file(const std::filesystem::path& path, const std::filesystem::path& private_key_pem);

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace carrowind
