// Ed25519 signatures over whole files and exact texts, so that a launcher build or a release can
// be traced to its publisher and not merely to whoever could write to the download host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace carrowind {

// True when `signature_base64` is a valid Ed25519 signature of `message` under the raw 32-byte
// public key given in base64. Never fails: a malformed key or signature is false.
bool verify_signature(std::string_view message, std::string_view signature_base64, std::string_view public_key_base64);
// The same over the file's bytes; a file that cannot be read is false.
bool verify_file_signature(const std::filesystem::path& path, std::string_view signature_base64,
                           std::string_view public_key_base64);

// The base64 signature of `message`, or of the file's bytes, with the Ed25519 private key in the
// PEM file. Throws RuntimeError with one line that never holds the key.
std::string sign_bytes(std::string_view message, const std::filesystem::path& private_key_pem);
std::string sign_file(const std::filesystem::path& path, const std::filesystem::path& private_key_pem);
// The base64 raw public key of the Ed25519 private key in the PEM file.
std::string public_key_of(const std::filesystem::path& private_key_pem);

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace carrowind
