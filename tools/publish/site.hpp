// Where a release is published: a folder that a static file server serves, or a bucket of object
// storage behind a CDN. Publishing puts a release's objects in steps, each step only once the one
// before is whole: the files and block indexes, then the platform manifests, then the channel's
// root manifest, so that no launcher finds a manifest naming what is not there yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// One step of a publish: objects a site puts together, several at once.
struct SiteStep {
  // What the keys of the step's objects start with ("game/releases/1.0/linux/"), where a site
  // looks once for what it holds already; empty where it need not look.
  std::string prefix;
  // How many objects the step has, and their bytes, for the progress.
  int objects = 0;
  std::int64_t bytes = 0;
  // The objects, a few at a time (a file with its block index), as the site asks for them: on
  // several threads at once, so that working them out (a digest, an index) overlaps the sending
  // of others. Nothing once all were given.
  std::function<std::vector<SiteObject>()> next;
  // Objects on the site already, by the SHA-256 of their bytes, which a site may copy instead of
  // sending the same bytes again.
  std::map<std::string, std::string> keys_by_sha256;
};

class Site {
 public:
  virtual ~Site() = default;

  // The bytes at `key`, or nothing where there is no object.
  virtual std::optional<std::string> read(const std::string& key) = 0;

  // Puts every object of the step in place and returns once all of them are there. Throws with
  // one line when an object cannot be put, or when `next` throws.
  virtual void put(const SiteStep& step) = 0;

  // A step of these objects.
  void put(std::vector<SiteObject> objects);

  const SiteTotals& totals() const { return totals_; }

 protected:
  SiteTotals totals_;
};

// The folder a static file server serves. Files of the build are hard-linked where the volume
// allows, else copied.
std::unique_ptr<Site> folder_site(const std::filesystem::path& folder);

}  // namespace carrowind::publish
