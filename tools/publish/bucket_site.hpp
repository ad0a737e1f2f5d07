// A site that is a bucket of object storage. Each object goes at most once: one whose key holds
// the same bytes already is left alone, one whose bytes an earlier release of the bucket has is
// copied inside the bucket, and only the rest is uploaded, several at once, the large ones in
// parts. Objects of a release are cached by a CDN for ever; the live documents are revalidated.
#pragma once

#include <chrono>
#include <cstdint>

#include "bucket.hpp"
#include "site.hpp"
#include "upload_progress.hpp"

namespace carrowind::publish {

// Objects a release never changes, cached by every CDN edge for a year; and the documents that
// are replaced in place, which a CDN revalidates (by ETag) each time.
inline constexpr const char* RELEASE_CACHE_CONTROL = "public, max-age=31536000, immutable";
inline constexpr const char* LIVE_CACHE_CONTROL = "no-cache";

struct BucketPublishing {
  unsigned uploads_at_once = 16;
  // From this size on an object goes as a multipart upload, in parts of `part_size` at least:
  // services take at most 10,000 parts and at least 5 MiB a part.
  std::int64_t multipart_from = std::int64_t{64} << 20;
  std::int64_t part_size = std::int64_t{16} << 20;
  // A request that fails on the way or with a server's error is sent again, this many times in
  // all, waiting twice as long each time: a person waits for a publish, and should not have to
  // start it again for a hiccup.
  int attempts = 4;
  std::chrono::milliseconds first_wait = std::chrono::milliseconds(500);
};

class BucketSite : public Site {
 public:
  BucketSite(Bucket& bucket, UploadProgress& progress, BucketPublishing options = {});

  std::optional<std::string> read(const std::string& key) override;
  void put(const SiteStep& step) override;
  using Site::put;

 private:
  Bucket& bucket_;
  UploadProgress& progress_;
  BucketPublishing options_;
};

}  // namespace carrowind::publish
