// Publishing a small game release made up on the spot, as the tests' download hosts serve it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "settings/config.hpp"
#include "publish.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::testing {

// Publishes `files` (install path to content) as release `version` into `site_dir`, served at
// `site_url`, and gives the root manifest's URL. `adjust` sets anything else of the release (its
// channel, its signing) before it is published.
inline std::string publish_files(const std::filesystem::path& site_dir, const std::string& site_url,
                                 const std::string& version, const std::map<std::string, std::string>& files,
                                 std::optional<std::string> executable = std::nullopt,
                                 const std::function<void(publish::GameRelease&)>& adjust = {}) {
  TempDir build;
  for (const auto& [path, content] : files) {
    write_text(build.path() / path, content);
  }
  publish::GameRelease release;
  release.build_dir = build.path();
  release.platform = platform_key();
  release.release_version = version;
  release.site_dir = site_dir;
  release.site_url = site_url;
  release.executable = std::move(executable);
  if (adjust) {
    adjust(release);
  }
  return publish::publish_game(release).root_manifest_url;
}

}  // namespace carrowind::testing
