// The last root and platform manifests an update fetched, each with what its host said of it
// (ETag, Last-Modified), so that the next update asks for each only if it changed: an automatic
// check of an unchanged release then costs two short answers instead of both documents. A
// platform manifest is received into its copy as it arrives, and read from there: the manifest of
// a game of a million files takes some 150 MB, which is never held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace carrowind {

// A fetched document with its SHA-256, taken once: its text, or where it is kept.
struct FetchedDocument {
  std::string text;
  std::string sha256;
  // Set for a document received into its kept copy, which `text` then does not hold.
  std::optional<std::filesystem::path> file;
  std::uintmax_t size = 0;
  // Whether the host sent it compressed, as it then may send files.
  bool compressed = false;
};

// Hands a document's bytes, piece by piece as they arrive, to the function it is given.
using DocumentPieces = std::function<void(const std::function<void(std::string_view piece)>& write)>;

class ManifestCache {
 public:
  // Kept in `folder`, one copy per slot ("root", "platform").
  explicit ManifestCache(std::filesystem::path folder);

  // The document at `url`, which is then kept as `slot`'s copy. With `ask_if_changed`, the kept
  // copy is offered to the host, and used when the host answers that it has not changed; a kept
  // copy of another URL, or one damaged since it was kept, is not offered. Keeping never fails
  // the fetch.
  FetchedDocument fetch(const std::string& slot, HttpClient& http, const std::string& url, HttpTimeLimit limit,
                        std::size_t max_body, bool ask_if_changed);

  // The same received into `slot`'s copy as it arrives (`file` set), for documents too large to
  // hold; nothing when the copy cannot be written (a read-only folder, a full disk), the kept copy
  // left as it was and what arrived of the document dropped.
  std::optional<FetchedDocument> fetch_to_file(const std::string& slot, HttpClient& http, const std::string& url,
                                               HttpTimeLimit limit, std::size_t max_body, bool ask_if_changed);

  // The kept copy of `slot` when it was fetched from `url` and is intact: its text, or with
  // `as_file` where it lies.
  std::optional<FetchedDocument> kept(const std::string& slot, const std::string& url, bool as_file = false) const;

  // The kept copy of `slot`, of whatever URL, as a file, when its record names the digest `sha256`;
  // its bytes are not read here, so that whoever reads them checks them.
  std::optional<FetchedDocument> kept_with_digest(const std::string& slot, const std::string& sha256) const;

  // Keeps `body`, of digest `sha256`, as `slot`'s copy of `url`. Never fails.
  void keep(const std::string& slot, const std::string& url, const std::string& body, const std::string& sha256,
            const DocumentValidators& validators) const;

  // Receives the document `pieces` give into `slot`'s copy of `url`, and keeps it once whole with
  // `validators`, which are read once `pieces` has run; the copy, or nothing when it cannot be
  // written. What `pieces` throws is thrown. Either way the kept copy is left as it was.
  std::optional<FetchedDocument> receive(const std::string& slot, const std::string& url, const DocumentPieces& pieces,
                                         const DocumentValidators& validators = {}) const;
  // Makes `received`, the copy of `from_slot`, the copy of `url` in `slot`; nothing when it cannot
  // be moved. What is received from another copy of the cache goes into a slot of its own and is
  // moved once that copy is closed: Windows replaces no file that is open.
  std::optional<FetchedDocument> move_copy(const std::string& from_slot, const std::string& slot,
                                           const std::string& url, FetchedDocument received) const;

 private:
  struct Kept {
    FetchedDocument document;
    DocumentValidators validators;
  };
  std::optional<Kept> read(const std::string& slot, const std::string& url, bool as_file) const;
  // Writes the record that names `slot`'s body; never fails.
  void keep_record(const std::string& slot, const std::string& url, const std::string& sha256,
                   const DocumentValidators& validators) const;
  // Whether the cache's folder is there to write in, making it when it is not.
  bool folder_made() const;

  std::filesystem::path folder_;
};

}  // namespace carrowind
