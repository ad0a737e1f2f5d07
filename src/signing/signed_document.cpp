/*
 * Writes and opens JSON documents that carry their signed content as a text member, "signed",
 * beside a list of signatures. The signatures cover the exact characters of that text, so the
 * outer document may be laid out afresh without breaking them. Opening verifies the text first and
 * only then parses it, and takes the channel, sequence and expiry from it alone. The readable copy
 * of the content in the outer document is not consulted. signed_content_of parses the text without
 * looking at the signatures.
 */
#include "signing/signed_document.hpp"

#include <cstdio>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "signing/signature.hpp"

namespace carrowind {
namespace {

const nlohmann::json* text_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = find_member(object, name);
  return value != nullptr && value->is_string() ? value : nullptr;
}

bool verifies(const std::string& text, const nlohmann::json& signatures, std::span<const std::string> public_keys) {
  if (!signatures.is_array()) {
    return false;
  }
  // One good signature from one of the given keys is enough, so a document signed with an old and
  // a new key opens for a holder of either. The keyId merely selects which entries to try; the
  // signature decides. Malformed entries are passed over.
  for (const std::string& key : public_keys) {
    const std::string id = key_id(key);
    for (const nlohmann::json& entry : signatures) {
      const nlohmann::json* entry_key = entry.is_object() ? text_member(entry, "keyId") : nullptr;
      const nlohmann::json* signature = entry.is_object() ? text_member(entry, "signature") : nullptr;
      if (entry_key != nullptr && signature != nullptr && *entry_key == id &&
          verify_signature(text, signature->get_ref<const std::string&>(), key)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string key_id(const std::string& public_key_base64) {
  const auto raw = base64_decode(public_key_base64);
  // The first 16 hexadecimal digits cover 8 bytes of the digest of the raw key. A key that is not
  // base64 is hashed as the text it is, so there is still an id.
  return sha256_hex(raw.value_or(public_key_base64)).substr(0, 16);
}

std::string expiry_text(std::chrono::sys_seconds time) {
  // Rounding down, not towards zero, keeps the time of day from going negative for times before
  // 1970.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::chrono::sys_seconds> parse_expiry(const std::string& text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  // The one form, such as 2030-01-02T03:04:05Z, has 20 characters. sscanf returns 6 even if the
  // final Z does not match, which the comparison at the end catches.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2u-%2uT%2d:%2d:%2dZ", &year, &month, &day, &hours, &minutes, &seconds) != 6) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // Refuses days the calendar lacks, such as 30 February, which would otherwise roll over into
  // March. A leap second of 60 is refused too.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59 || hours < 0 || minutes < 0 || seconds < 0) {
    return std::nullopt;
  }
  const std::chrono::sys_seconds time = std::chrono::sys_days(date) + std::chrono::hours(hours) +
                                        std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
  // Only the one form: "+1" for a year or a sign in a field would read, and write back otherwise.
  if (expiry_text(time) != text) {
    return std::nullopt;
  }
  return time;
}

SignedContent open_signed_document(const nlohmann::json& document, std::span<const std::string> public_keys,
                                   const std::string& what) {
  const nlohmann::json* text = document.is_object() ? text_member(document, "signed") : nullptr;
  const nlohmann::json* signatures = document.is_object() ? find_member(document, "signatures") : nullptr;
  // Nothing inside the text is parsed before this passes.
  if (text == nullptr || signatures == nullptr || !verifies(*text, *signatures, public_keys)) {
    throw DataError(what + " is not signed by its publisher");
  }
  SignedContent signed_content;
  signed_content.text = text->get<std::string>();
  const DataError incomplete(what + " is signed without its channel, sequence or expiry");
  try {
    signed_content.content = parse_json<nlohmann::json>(signed_content.text);
  } catch (const JsonReadError&) {
    throw incomplete;
  }
  const nlohmann::json& content = signed_content.content;
  const nlohmann::json* channel = content.is_object() ? text_member(content, "channel") : nullptr;
  const nlohmann::json* sequence = content.is_object() ? find_member(content, "sequence") : nullptr;
  const nlohmann::json* expires = content.is_object() ? text_member(content, "expires") : nullptr;
  const std::optional<std::chrono::sys_seconds> expiry =
      expires != nullptr ? parse_expiry(expires->get<std::string>()) : std::nullopt;
  // The order matters: each pointer is tested before it is used. A sequence too large for 64
  // signed bits turns negative in the conversion and fails the lower bound. For the expiry only
  // the form is checked; it is not compared with the clock here.
  if (channel == nullptr || channel->get_ref<const std::string&>().empty() || sequence == nullptr ||
      !sequence->is_number_integer() || sequence->get<std::int64_t>() < 1 || !expiry) {
    throw incomplete;
  }
  signed_content.channel = channel->get<std::string>();
  signed_content.sequence = sequence->get<std::int64_t>();
  signed_content.expires = *expiry;
  return signed_content;
}

std::string write_signed_document(const nlohmann::ordered_json& content,
                                  std::span<const std::filesystem::path> private_keys) {
  // Compact and ASCII: the text is what is signed, and it is carried inside another document.
  const std::string text = content.dump(-1, ' ', true);
  nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
  // A key that cannot be read or used throws out of the loop, so no partly signed document is
  // returned. With no keys the list stays empty, and open_signed_document refuses the result.
  for (const std::filesystem::path& key : private_keys) {
    signatures.push_back({{"keyId", key_id(public_key_of(key))}, {"signature", sign_bytes(text, key)}});
  }
  // The content's members stay readable at the top level; members of its own named "signed" or
  // "signatures" would be replaced there.
  nlohmann::ordered_json document = content;
  document["signed"] = text;
  document["signatures"] = std::move(signatures);
  return format_json_document(document, LineBreak::lf);
}

std::optional<nlohmann::ordered_json> signed_content_of(const nlohmann::ordered_json& document) {
  // A document that is not an object takes the same way out as one without the member.
  const auto found = document.is_object() ? document.find("signed") : document.end();
  if (found == document.end() || !found->is_string()) {
    return std::nullopt;
  }
  auto content = parse_json_document(found->get_ref<const std::string&>());
  if (!content || !content->is_object()) {
    return std::nullopt;
  }
  return content;
}

}  // namespace carrowind
