#include "update/release_fetch.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/url.hpp"
#include "files/file_pieces.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "os/file_reader.hpp"
#include "signing/accepted_releases.hpp"
#include "update/manifest_delta.hpp"
#include "update/root_manifest.hpp"

namespace carrowind {
namespace {

// Reads a manifest with `read`, its reading errors told as the manifest's at `url`.
template <typename Read>
ManifestText read_document(const std::string& url, Read read) {
  try {
    return read();
  } catch (const JsonReadError& error) {
    switch (error.reason) {
      case JsonReadError::Reason::too_deep:
        throw DataError("Manifest at " + url_for_messages(url) + " is nested too deeply");
      case JsonReadError::Reason::number_too_large:
        throw DataError("Manifest at " + url_for_messages(url) + " holds a number too large to read");
      case JsonReadError::Reason::syntax:
        break;
    }
    throw DataError("Invalid JSON at byte " + std::to_string(error.byte) + " of " + url_for_messages(url));
  }
}

ManifestText parse_document(const std::string& body, const std::string& url) {
  return read_document(url, [&] { return read_manifest_text(body); });
}

}  // namespace

// The client, the trust and the cache are held by reference or pointer, so they must outlive this
// object; a later change to the trust applies to the next fetch.
ReleaseFetch::ReleaseFetch(HttpClient& http, HttpTimeLimit limit, const ReleaseTrust& trust,
                           std::filesystem::path install_dir, ManifestCache* cache, bool ask_if_changed)
    : http_(http),
      limit_(limit),
      trust_(trust),
      install_dir_(std::move(install_dir)),
      cache_(cache),
      ask_if_changed_(ask_if_changed) {}

FetchedDocument ReleaseFetch::fetch_document(const std::string& slot, const std::string& url) {
  // The platform manifest, which lists every file of the game, is received into its kept copy
  // where that can be written, else held as the root, a few members, is.
  std::optional<FetchedDocument> fetched;
  if (cache_ && slot == "platform") {
    fetched = cache_->fetch_to_file(slot, http_, url, limit_, MAX_KEPT_MANIFEST_BYTES, ask_if_changed_);
  }
  if (!fetched && cache_) {
    fetched = cache_->fetch(slot, http_, url, limit_, MAX_MANIFEST_BYTES, ask_if_changed_);
  }
  if (!fetched) {
    DocumentAnswer answer = http_.get_document(url, limit_, MAX_MANIFEST_BYTES);
    fetched = FetchedDocument{std::move(answer.body), {}, std::nullopt, 0, answer.compressed};
    fetched->sha256 = sha256_hex(fetched->text);
    fetched->size = fetched->text.size();
  }
  host_compresses_ = host_compresses_ || fetched->compressed;
  return std::move(*fetched);
}

ManifestText ReleaseFetch::fetch_root(const std::string& url) {
  ManifestText read = parse_document(fetch_document("root", url).text, url);
  // Checked here because fetch_release goes on to look up members of this document, on the signed
  // path as well.
  if (!read.document.is_object()) {
    throw DataError("Manifest at " + url_for_messages(url) + " is not a JSON object");
  }
  return read;
}

Manifest ReleaseFetch::fetch_manifest(const std::string& url) {
  FetchedRelease release;
  release.platform = fetch_document("platform", url);
  release.platform_url = url;
  ManifestText read = read_platform_whole(release);
  return Manifest::from_dict(read.document, std::move(read.entries));
}

ManifestText ReleaseFetch::read_platform_whole(const FetchedRelease& release) {
  std::vector<ManifestFile> files;
  KeptEntries kept(files);
  ManifestText read = read_platform(release, kept);
  read.entries.files = std::move(files);
  return read;
}

FetchedRelease ReleaseFetch::fetch_release(const std::string& manifest_url, const std::string& platform) {
  ManifestText read = fetch_root(manifest_url);
  if (!trust_.public_keys.empty()) {
    return fetch_signed_release(manifest_url, read.document, platform);
  }
  const nlohmann::json& root = read.document;
  FetchedRelease release;
  release.release_version = root_release_version(root);
  release.host_compresses = host_compresses_;
  if (find_member(root, "files") != nullptr) {
    release.manifest = Manifest::from_dict(root, std::move(read.entries));
    return release;
  }
  release.platform_url = platform_manifest_url(manifest_url, root, platform);
  // A root that names its platform manifest's digest, as the publisher's do signed or not, spares
  // the request for a kept copy of it, and offers it as a delta of one kept before.
  const std::optional<ManifestPin> pin = named_manifest_pin(root, platform);
  std::optional<FetchedDocument> kept =
      pin ? pinned_without_fetching(manifest_url, root, platform, release.platform_url, *pin) : std::nullopt;
  release.platform = kept ? std::move(*kept) : fetch_document("platform", release.platform_url);
  release.host_compresses = host_compresses_;
  return release;
}

Manifest ReleaseFetch::read_release(FetchedRelease& release, const std::string& platform) {
  Manifest manifest;
  if (release.manifest) {
    manifest = std::move(*release.manifest);
  } else {
    ManifestText read = read_platform_whole(release);
    // The text of a manifest of many files takes as much memory as its records: it is let go
    // before the update plans, which needs the records only.
    std::string().swap(release.platform.text);
    manifest = Manifest::from_dict(read.document, std::move(read.entries));
  }
  manifest.release_version = release.release_version;
  check_manifest_available(manifest, platform);
  return manifest;
}

ManifestText ReleaseFetch::read_platform(const FetchedRelease& release, ManifestEntrySink& sink) {
  const FetchedDocument& platform = release.platform;
  if (!platform.file) {
    return read_document(release.platform_url, [&] { return read_manifest_text(platform.text, sink); });
  }
  // The copy is read as it was verified: what the update plans from is what the host sent.
  Sha256 digest;
  const FileReader file(*platform.file);
  FilePieces pieces(file, &digest);
  ManifestText read = read_document(release.platform_url, [&] { return read_manifest_file(pieces, sink); });
  if (digest.hex_digest() != platform.sha256) {
    throw DataError("The kept copy of " + url_for_messages(release.platform_url) + " changed while it was read");
  }
  return read;
}

std::optional<FetchedDocument> ReleaseFetch::pinned_without_fetching(const std::string& root_url,
                                                                     const nlohmann::json& root,
                                                                     const std::string& platform,
                                                                     const std::string& url, const ManifestPin& pin) {
  if (!cache_) {
    return std::nullopt;
  }
  const auto pinned = [&](const FetchedDocument& document) {
    return static_cast<std::int64_t>(document.size) == pin.size && document.sha256 == pin.sha256;
  };
  // The pin names the document: a kept copy that matches it needs no request at all.
  if (std::optional<FetchedDocument> kept = cache_->kept("platform", url, true); kept && pinned(*kept)) {
    return kept;
  }
  const std::optional<ManifestDeltaRef> delta = platform_manifest_delta(root_url, root, platform);
  const std::optional<FetchedDocument> earlier =
      delta ? cache_->kept_with_digest("platform", delta->from) : std::nullopt;
  if (!earlier || delta->size > static_cast<std::int64_t>(MAX_MANIFEST_BYTES)) {
    return std::nullopt;
  }
  // Whatever goes wrong with the delta (a host that does not have it, a delta that is not of the
  // kept copy or does not give the manifest pinned), the manifest is fetched whole instead.
  try {
    const std::optional<FetchedDocument> received =
        cache_->receive("delta", delta->url, [&](const std::function<void(std::string_view)>& write) {
          host_compresses_ =
              http_.get_document(delta->url, limit_, static_cast<std::size_t>(delta->size), {}, write).compressed ||
              host_compresses_;
        });
    if (!received || static_cast<std::int64_t>(received->size) != delta->size || received->sha256 != delta->sha256) {
      return std::nullopt;
    }
    std::optional<FetchedDocument> built =
        cache_->receive("built", url, [&](const std::function<void(std::string_view)>& write) {
          const FileReader earlier_text(*earlier->file);
          const FileReader delta_text(*received->file);
          apply_manifest_delta(earlier_text, delta->from, delta_text, write);
        });
    return built && pinned(*built) ? cache_->move_copy("built", "platform", url, std::move(*built)) : std::nullopt;
  } catch (const DataError&) {
  } catch (const HttpStatusError&) {
  } catch (const HttpTransportError&) {
  } catch (const SystemError&) {
  }
  return std::nullopt;
}

// Once taken, no older release is: even when this update fails, the host has shown this one.
void ReleaseFetch::remember_release(const SignedContent& release) const {
  AcceptedReleases accepted = AcceptedReleases::load(accepted_releases_path(install_dir_));
  // The file is written only when accepting the release changed something to keep. A SystemError
  // while saving is swallowed, so an install folder that cannot be written does not stop the
  // update.
  if (accepted.accept(release)) {
    try {
      accepted.save();
    } catch (const SystemError&) {
    }
  }
}

// Only the signed text is read: the root's other members are there for launchers without keys.
FetchedRelease ReleaseFetch::fetch_signed_release(const std::string& manifest_url, const nlohmann::json& root,
                                                  const std::string& platform) {
  SignedContent release = open_signed_release(root, manifest_url, trust_, std::chrono::system_clock::now());
  FetchedRelease fetched;
  fetched.release_version = root_release_version(release.content);
  AcceptedReleases::load(accepted_releases_path(install_dir_)).check(release, "Release " + fetched.release_version);
  if (find_member(release.content, "files") != nullptr) {
    fetched.platform = {release.text, sha256_hex(release.text), std::nullopt, release.text.size()};
    fetched.platform_url = manifest_url;
  } else {
    const std::string url = platform_manifest_url(manifest_url, release.content, platform);
    const ManifestPin pin = platform_manifest_pin(release.content, platform);
    if (std::optional<FetchedDocument> kept =
            pinned_without_fetching(manifest_url, release.content, platform, url, pin)) {
      fetched.platform = std::move(*kept);
    } else {
      // The pin bounds the transfer: a host that sends more is cut off at the pinned size.
      const DocumentPieces pinned = [&](const std::function<void(std::string_view)>& write) {
        std::int64_t received = 0;
        http_.get_stream(
            url, limit_, [](const HttpResponseHead&) {},
            [&](std::string_view piece) {
              received += static_cast<std::int64_t>(piece.size());
              if (received > pin.size) {
                check_pinned_manifest(received, {}, pin, platform, url);
              }
              write(piece);
            });
      };
      std::optional<FetchedDocument> received = cache_ ? cache_->receive("platform", url, pinned) : std::nullopt;
      if (!received) {
        received.emplace();
        pinned([&](std::string_view piece) { received->text.append(piece); });
        received->sha256 = sha256_hex(received->text);
        received->size = received->text.size();
      }
      check_pinned_manifest(static_cast<std::int64_t>(received->size), received->sha256, pin, platform, url);
      fetched.platform = std::move(*received);
    }
    fetched.platform_url = url;
  }
  fetched.signed_release = std::move(release);
  fetched.host_compresses = host_compresses_;
  return fetched;
}

}  // namespace carrowind
