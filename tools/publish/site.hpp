// Where a release is published: a folder that a static file server serves, or a bucket of object
// storage behind a CDN. Publishing puts a release's objects in steps, each step only once the one
// before is whole: the files and block indexes, then the platform manifests, then the channel's
// root manifest, so that no launcher finds a manifest naming what is not there yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace carrowind::publish {

struct SiteObject {
  std::string key;  // the object's path under the site, with "/"
  // Its bytes: a file of the build, or bytes made here (a block index, a manifest).
  std::filesystem::path file;
  std::optional<std::string> bytes;
  std::int64_t size = 0;
  std::string sha256;
  // A document launchers ask for again and again (a channel's root manifest, the launcher
  // manifest), replaced in place; every other object belongs to one release and never changes.
  bool live = false;
  bool json = false;
};

// What the puts of a site did, for the publisher's report.
struct SiteTotals {
  int uploaded = 0;
  int copied = 0;     // made inside the site from an object with the same bytes
  int unchanged = 0;  // there already with the same bytes
  std::int64_t bytes_uploaded = 0;
};

class Site {
 public:
  virtual ~Site() = default;

  // The bytes at `key`, or nothing where there is no object.
  virtual std::optional<std::string> read(const std::string& key) = 0;

  // Puts every object in place, several at once, and returns once all of them are there. Objects
  // named in `keys_by_sha256` are on the site already with those bytes, which a site may copy
  // instead of sending them again. Throws with one line when an object cannot be put.
  virtual void put(const std::vector<SiteObject>& objects,
                   const std::map<std::string, std::string>& keys_by_sha256 = {}) = 0;

  const SiteTotals& totals() const { return totals_; }

 protected:
  SiteTotals totals_;
};

// The folder a static file server serves. Files of the build are hard-linked where the volume
// allows, else copied.
std::unique_ptr<Site> folder_site(const std::filesystem::path& folder);

}  // namespace carrowind::publish
