// The first stage of an update: fetching a release's manifests and deciding whether to take them.
// The channel's root manifest (signed or not), the platform manifest it names (pinned by a signed
// root), and the copies kept from the last update, which spare an automatic check both documents.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "signing/signed_document.hpp"
#include "update/manifest.hpp"
#include "update/manifest_text.hpp"
#include "update/manifest_cache.hpp"
#include "update/release_trust.hpp"

namespace carrowind {

// A game's manifests list every file of the build: tens of thousands of files take a few MiB.
// More than this is a host that does not stop, and would fill the launcher's memory.
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{64} << 20;
// A platform manifest is received into a file: a game of a million files has one of some 150 MB.
// More than this is a host that does not stop, and would fill the disk.
inline constexpr std::size_t MAX_KEPT_MANIFEST_BYTES = std::size_t{1} << 30;

// A release as fetched, its platform manifest not read yet: a root that lists the files itself
// is read (`manifest`); otherwise `platform` is the manifest at `platform_url`, as a text or kept
// in a file.
struct FetchedRelease {
  std::string release_version;
  std::optional<Manifest> manifest;
  FetchedDocument platform;
  std::string platform_url;
  // Set when the release was taken by its signature.
  std::optional<SignedContent> signed_release;
  // Whether the host sent a manifest compressed: it then likely sends files so too.
  bool host_compresses = false;
};

class ReleaseFetch {
 public:
  // Fetches with `limit` for connecting and each wait for data; takes what `trust` takes, and
  // checks a signed release against the releases `install_dir` took before. With a `cache`, the
  // documents are kept for the next update, and with `ask_if_changed` the kept copies are
  // offered to the host.
  ReleaseFetch(HttpClient& http, HttpTimeLimit limit, const ReleaseTrust& trust, std::filesystem::path install_dir,
               ManifestCache* cache = nullptr, bool ask_if_changed = false);

  FetchedRelease fetch_release(const std::string& manifest_url, const std::string& platform);
  // The root manifest, a JSON object, with its file entries read out (see read_manifest_text).
  ManifestText fetch_root(const std::string& url);
  Manifest fetch_manifest(const std::string& url);

  // The release's manifest, held whole, checked to offer `platform`; the platform text is let go
  // once read.
  static Manifest read_release(FetchedRelease& release, const std::string& platform);

  // Reads the release's platform manifest, its text or its kept copy, with the file entries handed
  // to `sink`. Throws DataError for a text that is not one JSON document, and for a kept copy
  // that no longer has the digest it was fetched with.
  static ManifestText read_platform(const FetchedRelease& release, ManifestEntrySink& sink);
  // The same with its entries in the result.
  static ManifestText read_platform_whole(const FetchedRelease& release);

  // Records a release taken by its signature, so that no older one is taken afterwards.
  void remember_release(const SignedContent& release) const;

 private:
  FetchedRelease fetch_signed_release(const std::string& manifest_url, const nlohmann::json& root,
                                      const std::string& platform);
  // The document at `url`, through the kept copy of `slot` when there is a cache.
  FetchedDocument fetch_document(const std::string& slot, const std::string& url);
  // The platform manifest at `url` that `pin` names, without fetching it whole: the kept copy when
  // it is that one, else one made of the kept copy of an earlier release and the delta the root at
  // `root_url` offers for it; nothing when neither gives it.
  std::optional<FetchedDocument> pinned_without_fetching(const std::string& root_url, const nlohmann::json& root,
                                                         const std::string& platform, const std::string& url,
                                                         const ManifestPin& pin);

  HttpClient& http_;
  HttpTimeLimit limit_;
  const ReleaseTrust& trust_;
  std::filesystem::path install_dir_;
  ManifestCache* cache_;
  bool ask_if_changed_;
  bool host_compresses_ = false;
};

}  // namespace carrowind
