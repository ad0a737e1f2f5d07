// What the last update that left every file of a release current saw: the platform manifest's
// text and the record of verified files, each by its digest. While both are the same and nothing
// has touched the files the record names, the release is still current, and an automatic check
// can say so without reading the platform manifest again (a 4,000-file manifest is about 1.6 MB
// of JSON, most of an unchanged check's time).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace carrowind {

struct UpToDate {
  std::string manifest_sha256;
  std::string record_sha256;
  std::string release_version;
  int files = 0;
  std::int64_t bytes = 0;

  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};

// Kept as `up-to-date.json` in `folder`, beside the kept manifests. Loading gives nothing for a
// record that is missing, damaged or reached through a link; saving never fails.
std::optional<UpToDate> load_up_to_date(const std::filesystem::path& folder);
void save_up_to_date(const std::filesystem::path& folder, const UpToDate& state);

}  // namespace carrowind
