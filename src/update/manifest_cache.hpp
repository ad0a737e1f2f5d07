// The last root and platform manifests an update fetched, each with what its host said of it
// (ETag, Last-Modified), so that the next update asks for each only if it changed: an automatic
// check of an unchanged release then costs two short answers instead of both documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "net/http.hpp"

namespace carrowind {

// A fetched document with its SHA-256, taken once.
struct FetchedDocument {
  std::string text;
  std::string sha256;
};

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

  // The kept copy of `slot` when it was fetched from `url` and is intact.
  std::optional<std::string> kept(const std::string& slot, const std::string& url) const;

  // Keeps `body`, of digest `sha256`, as `slot`'s copy of `url`. Never fails.
  void keep(const std::string& slot, const std::string& url, const std::string& body, const std::string& sha256,
            const DocumentValidators& validators) const;

 private:
  struct Kept {
    std::string body;
    std::string sha256;
    DocumentValidators validators;
  };
  std::optional<Kept> read(const std::string& slot, const std::string& url) const;

  std::filesystem::path folder_;
};

}  // namespace carrowind
