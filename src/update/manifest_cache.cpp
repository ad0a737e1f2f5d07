/*
 * Keeps one document per slot as two files, such as platform.body and platform.json, the second a
 * small record of the body's URL, SHA-256 and validators. fetch and fetch_to_file look up a copy
 * with read, offer its validators to the host, and return that copy when the host answers "not
 * modified". Otherwise a new body is written first and its record second, through keep or receive.
 * The digest ties the two files together: read takes a body only when it hashes to what the record
 * says.
 */
#include "update/manifest_cache.hpp"

#include <cerrno>
#include <cstdio>

#include "base/errors.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "os/files.hpp"

namespace carrowind {
namespace {

// Far more than the few members the record has; a larger one was not written by the launcher.
constexpr std::size_t MAX_RECORD_BYTES = 64 << 10;

// Ends the receiving of a body the host did not send, as it had not changed.
struct NotModified {};

// A missing member and one of another type both give nothing, which equals no string, so callers
// can compare the result directly without checking for the member first.
std::optional<std::string> text_of(const nlohmann::ordered_json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

}  // namespace

ManifestCache::ManifestCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Gives nothing when the record is unreadable, too large, no object or of another URL, or when the
// body does not hash to the recorded digest. The whole body is read for that check even with
// `as_file`, which only decides whether its text is returned or its place.
std::optional<ManifestCache::Kept> ManifestCache::read(const std::string& slot, const std::string& url,
                                                       bool as_file) const {
  const std::optional<std::string> record_text = read_file(folder_ / (slot + ".json"), Links::refuse);
  if (!record_text || record_text->size() > MAX_RECORD_BYTES) {
    return std::nullopt;
  }
  const std::optional<nlohmann::ordered_json> record = parse_json_document(*record_text);
  if (!record || !record->is_object() || text_of(*record, "url") != url) {
    return std::nullopt;
  }
  // Either validator may be absent, as after move_copy, which records none.
  Kept kept{{}, {text_of(*record, "etag"), text_of(*record, "lastModified")}};
  FetchedDocument& document = kept.document;
  const std::filesystem::path body = folder_ / (slot + ".body");
  if (as_file) {
    // A body that cannot be hashed counts as no copy, the same answer the other branch gives when
    // read_file returns nothing.
    try {
      document.sha256 = sha256_file(body, Links::refuse);
    } catch (const SystemError&) {
      return std::nullopt;
    }
    std::error_code error;
    document.size = std::filesystem::file_size(body, error);
    document.file = body;
  } else {
    std::optional<std::string> text = read_file(body, Links::refuse);
    if (!text) {
      return std::nullopt;
    }
    document.text = std::move(*text);
    document.sha256 = sha256_hex(document.text);
    document.size = document.text.size();
  }
  // A record without a digest ends here too, as an empty optional is unequal to the computed one.
  if (text_of(*record, "sha256") != document.sha256) {
    return std::nullopt;
  }
  return kept;
}

std::optional<FetchedDocument> ManifestCache::kept(const std::string& slot, const std::string& url,
                                                   bool as_file) const {
  std::optional<Kept> copy = read(slot, url, as_file);
  return copy ? std::optional(std::move(copy->document)) : std::nullopt;
}

// Unlike read, this neither compares the URL nor hashes the body: the `sha256` returned is what
// the record claims, and the bytes may still differ from it.
std::optional<FetchedDocument> ManifestCache::kept_with_digest(const std::string& slot,
                                                               const std::string& sha256) const {
  const std::optional<std::string> record_text = read_file(folder_ / (slot + ".json"), Links::refuse);
  const std::optional<nlohmann::ordered_json> record =
      record_text && record_text->size() <= MAX_RECORD_BYTES ? parse_json_document(*record_text) : std::nullopt;
  if (!record || !record->is_object() || text_of(*record, "sha256") != sha256) {
    return std::nullopt;
  }
  const std::filesystem::path body = folder_ / (slot + ".body");
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(body, error);
  // file_size follows a link to its target, so a link in the body's place has to be looked for
  // separately.
  if (error || !is_own_folder(folder_) || std::filesystem::is_symlink(body, error)) {
    return std::nullopt;
  }
  return FetchedDocument{{}, sha256, body, size};
}

// The parent comes first, since the folder is made inside it. A failure becomes false, on which
// keep and receive give up before writing anything.
bool ManifestCache::folder_made() const {
  try {
    make_own_folder(folder_.parent_path());
    make_own_folder(folder_);
    return true;
  } catch (const SystemError&) {
    return false;
  }
}

void ManifestCache::keep_record(const std::string& slot, const std::string& url, const std::string& sha256,
                                const DocumentValidators& validators) const {
  nlohmann::ordered_json record = {{"url", url}, {"sha256", sha256}};
  // A validator the host did not send gets no member, so that text_of later reads it as absent and
  // not as an empty text.
  if (validators.etag) {
    record["etag"] = *validators.etag;
  }
  if (validators.last_modified) {
    record["lastModified"] = *validators.last_modified;
  }
  // When this fails and an older record remains, a body that has changed no longer matches its
  // digest, so read finds no copy instead of a wrong one.
  try {
    replace_file(folder_ / (slot + ".json"), format_json_document(record, LineBreak::lf), FileAccess::usual,
                 Flush::left_to_system);
  } catch (const SystemError&) {
  }
}

// The body first: a record names only a body that is there in full, and its digest catches one
// replaced without it. Neither is flushed, which the update would wait for: a copy that a power
// cut left short or empty does not match its record's digest, and is fetched again.
void ManifestCache::keep(const std::string& slot, const std::string& url, const std::string& body,
                         const std::string& sha256, const DocumentValidators& validators) const {
  if (!folder_made()) {
    return;
  }
  try {
    replace_file(folder_ / (slot + ".body"), body, FileAccess::usual, Flush::left_to_system);
  } catch (const SystemError&) {
    // The record is not touched when the body was not replaced: written now, it would give the new
    // digest to the old body.
    return;
  }
  keep_record(slot, url, sha256, validators);
}

std::optional<FetchedDocument> ManifestCache::receive(const std::string& slot, const std::string& url,
                                                      const DocumentPieces& pieces,
                                                      const DocumentValidators& validators) const {
  if (!folder_made()) {
    return std::nullopt;
  }
  const std::filesystem::path body = folder_ / (slot + ".body");
  FetchedDocument received;
  // Hashing and counting happen on the way to the file, so the document is neither held whole nor
  // read again. Pieces of 65,536 and 100 bytes, for example, give a size of 65,636.
  Sha256 digest;
  // Only SystemError becomes nothing. The NotModified that fetch_to_file throws from `pieces`
  // passes through, and so skips keep_record below.
  try {
    replace_file(
        body,
        [&](const std::function<void(std::string_view)>& write) {
          pieces([&](std::string_view piece) {
            digest.update(piece);
            received.size += piece.size();
            write(piece);
          });
        },
        FileAccess::usual, Flush::left_to_system);
  } catch (const SystemError&) {
    return std::nullopt;
  }
  received.sha256 = digest.hex_digest();
  received.file = body;
  // The record is of what is kept now, also where it names no validators to offer.
  keep_record(slot, url, received.sha256, validators);
  return received;
}

std::optional<FetchedDocument> ManifestCache::move_copy(const std::string& from_slot, const std::string& slot,
                                                        const std::string& url, FetchedDocument received) const {
  const std::filesystem::path from = folder_ / (from_slot + ".body");
  const std::filesystem::path body = folder_ / (slot + ".body");
  // Until its record is written, the body moved in does not match the record's digest, and is
  // not taken for the copy it names.
  if (rename_file(from, body)) {
    // rename_file gives a true result when it fails; both slots' records are then still as they
    // were.
    return std::nullopt;
  }
  (void)remove_file(folder_ / (from_slot + ".json"));
  // Only the place changes: size, digest and the compressed flag stay as received, and the bytes
  // are not hashed again.
  received.file = body;
  // With no validators recorded, a later fetch of this URL has none to offer for this copy.
  keep_record(slot, url, received.sha256, {});
  return received;
}

FetchedDocument ManifestCache::fetch(const std::string& slot, HttpClient& http, const std::string& url,
                                     HttpTimeLimit limit, std::size_t max_body, bool ask_if_changed) {
  std::optional<Kept> copy = ask_if_changed ? read(slot, url, false) : std::nullopt;
  DocumentAnswer answer = http.get_document(url, limit, max_body, copy ? copy->validators : DocumentValidators{});
  if (answer.not_modified && copy) {
    // The record does not say whether the body came compressed, so `compressed` is false in a
    // document returned from the cache.
    return std::move(copy->document);
  }
  // There is no body to return for such an answer, so it is raised as an error and not passed on
  // as an empty document.
  if (answer.not_modified) {
    throw DataError("The host answered \"not modified\" for " + url_for_messages(url) + ", which was never fetched");
  }
  FetchedDocument fetched{std::move(answer.body), {}, std::nullopt, 0, answer.compressed};
  fetched.sha256 = sha256_hex(fetched.text);
  fetched.size = fetched.text.size();
  // A document that came without either validator is returned but not kept, and the slot's earlier
  // copy stays. receive differs here: it writes a record in both cases.
  if (answer.validators.etag || answer.validators.last_modified) {
    keep(slot, url, fetched.text, fetched.sha256, answer.validators);
  }
  return fetched;
}

std::optional<FetchedDocument> ManifestCache::fetch_to_file(const std::string& slot, HttpClient& http,
                                                            const std::string& url, HttpTimeLimit limit,
                                                            std::size_t max_body, bool ask_if_changed) {
  std::optional<Kept> copy = ask_if_changed ? read(slot, url, true) : std::nullopt;
  // Declared outside the callback because receive takes `answer.validators` by reference: they are
  // empty when the call is made, filled by get_document inside the callback, and read after the
  // body is written.
  DocumentAnswer answer;
  try {
    std::optional<FetchedDocument> received = receive(
        slot, url,
        [&](const std::function<void(std::string_view)>& write) {
          answer = http.get_document(url, limit, max_body, copy ? copy->validators : DocumentValidators{}, write);
          // A host that has not changed the document sends no body: the kept copy stays.
          if (answer.not_modified) {
            // Leaving by an exception is what stops receive from finishing: a normal return here
            // would put an empty body in place of the kept one.
            throw NotModified();
          }
        },
        answer.validators);
    // When the cache's folder cannot be made, receive returns nothing before the callback runs, so
    // no request has been sent.
    if (received) {
      received->compressed = answer.compressed;
    }
    return received;
  } catch (const NotModified&) {
    if (!copy) {
      throw DataError("The host answered \"not modified\" for " + url_for_messages(url) + ", which was never fetched");
    }
    return std::move(copy->document);
  }
}

}  // namespace carrowind
