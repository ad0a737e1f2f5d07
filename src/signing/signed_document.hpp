// Documents a publisher signs: a release's root manifest, the launcher update manifest.
//
// On the host such a document is one JSON object: the content's own members, which readers that
// know nothing of signatures read as before, then `signed`, the content written out as one text,
// and `signatures`, Ed25519 signatures of that text's exact bytes:
//
//   {"releaseVersion": "1.2.0", ..., "signed": "{\"releaseVersion\":\"1.2.0\",...}",
//    "signatures": [{"keyId": "9f2c4e1a0b7d3e58", "signature": "<base64>"}]}
//
// A reader that checks signatures reads only `signed`: the bytes it verifies are the bytes it
// parses, so no rewriting of JSON by anyone changes what was signed, and since the text and its
// signatures travel in one file, no cache can pair the signatures of one publish with another's
// content. The content always names its channel, a sequence that rises with every publish of the
// channel, and when it expires.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace carrowind {

struct SignedContent {
  nlohmann::json content;  // the object that was signed
  std::string text;        // its exact bytes as signed
  std::string channel;
  std::int64_t sequence = 0;
  std::chrono::sys_seconds expires;
};

// The signed content of `document` when one of its signatures verifies under one of
// `public_keys` (base64 Ed25519). Throws DataError "{what} is not signed by its publisher" when
// none does (no `signed` text, no signatures, a key not among them, a byte changed), and
// "{what} is signed without its channel, sequence or expiry" when the signed text lacks them.
SignedContent open_signed_document(const nlohmann::json& document, std::span<const std::string> public_keys,
                                   const std::string& what);

// The text of the document that serves `content` signed with each of `private_keys` (PEM files;
// none leaves `signatures` empty, to be signed later where the key is). `content` must hold
// `channel`, `sequence` and `expires`; `signed` and `signatures` are its own.
std::string write_signed_document(const nlohmann::ordered_json& content,
                                  std::span<const std::filesystem::path> private_keys);

// The content of a document written by write_signed_document, as its publisher wrote it, before
// any signature is checked; nothing when it has none.
std::optional<nlohmann::ordered_json> signed_content_of(const nlohmann::ordered_json& document);

// "2027-01-15T17:00:00Z" and back; nothing for any other form.
std::string expiry_text(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> parse_expiry(const std::string& text);

// The first 8 bytes of the SHA-256 of the raw public key, in hexadecimal: which key made a
// signature, so that a reader tries only that one.
std::string key_id(const std::string& public_key_base64);

}  // namespace carrowind
