#include "update/manifest_cache.hpp"

#include "base/errors.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "os/files.hpp"

namespace carrowind {
namespace {

// Far more than the few members the record has; a larger one was not written by the launcher.
constexpr std::size_t MAX_RECORD_BYTES = 64 << 10;

std::optional<std::string> text_of(const nlohmann::ordered_json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

}  // namespace

ManifestCache::ManifestCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<ManifestCache::Kept> ManifestCache::read(const std::string& slot, const std::string& url) const {
  const std::optional<std::string> record_text = read_file(folder_ / (slot + ".json"), Links::refuse);
  if (!record_text || record_text->size() > MAX_RECORD_BYTES) {
    return std::nullopt;
  }
  const std::optional<nlohmann::ordered_json> record = parse_json_document(*record_text);
  if (!record || !record->is_object() || text_of(*record, "url") != url) {
    return std::nullopt;
  }
  std::optional<std::string> body = read_file(folder_ / (slot + ".body"), Links::refuse);
  if (!body) {
    return std::nullopt;
  }
  std::string sha256 = sha256_hex(*body);
  if (text_of(*record, "sha256") != sha256) {
    return std::nullopt;
  }
  return Kept{std::move(*body), std::move(sha256), {text_of(*record, "etag"), text_of(*record, "lastModified")}};
}

std::optional<std::string> ManifestCache::kept(const std::string& slot, const std::string& url) const {
  std::optional<Kept> copy = read(slot, url);
  return copy ? std::optional(std::move(copy->body)) : std::nullopt;
}

void ManifestCache::keep(const std::string& slot, const std::string& url, const std::string& body,
                         const std::string& sha256, const DocumentValidators& validators) const {
  nlohmann::ordered_json record = {{"url", url}, {"sha256", sha256}};
  if (validators.etag) {
    record["etag"] = *validators.etag;
  }
  if (validators.last_modified) {
    record["lastModified"] = *validators.last_modified;
  }
  // The body first: a record names only a body that is there in full, and its digest catches one
  // replaced without it. Neither is flushed, which the update would wait for: a copy that a power
  // cut left short or empty does not match its record's digest, and is fetched again.
  try {
    make_own_folder(folder_.parent_path());
    make_own_folder(folder_);
    replace_file(folder_ / (slot + ".body"), body, FileAccess::usual, Flush::left_to_system);
    replace_file(folder_ / (slot + ".json"), format_json_document(record, LineBreak::lf), FileAccess::usual,
                 Flush::left_to_system);
  } catch (const SystemError&) {
  }
}

FetchedDocument ManifestCache::fetch(const std::string& slot, HttpClient& http, const std::string& url,
                                     HttpTimeLimit limit, std::size_t max_body, bool ask_if_changed) {
  std::optional<Kept> copy = ask_if_changed ? read(slot, url) : std::nullopt;
  DocumentAnswer answer = http.get_document(url, limit, max_body, copy ? copy->validators : DocumentValidators{});
  if (answer.not_modified && copy) {
    return {std::move(copy->body), std::move(copy->sha256)};
  }
  if (answer.not_modified) {
    throw DataError("The host answered \"not modified\" for " + url_for_messages(url) + ", which was never fetched");
  }
  FetchedDocument fetched{std::move(answer.body), {}};
  fetched.sha256 = sha256_hex(fetched.text);
  if (answer.validators.etag || answer.validators.last_modified) {
    keep(slot, url, fetched.text, fetched.sha256, answer.validators);
  }
  return fetched;
}

}  // namespace carrowind
