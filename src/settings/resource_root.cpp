/*
 * Tells a packaged launcher from a development build by whether the executable lies inside the
 * build folder, and picks the resource folder from that.
 */
#include "settings/resource_root.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "os/system.hpp"
#include "build_settings.hpp"

namespace carrowind {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  if (path.empty()) {
    // An empty path stays empty instead of turning into the current folder.
    return path;
  }
  std::error_code error;
  std::filesystem::path result = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  return error ? std::filesystem::absolute(path, error) : result;
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path relative = resolved(path).lexically_relative(resolved(folder));
  // Whole path components are compared: from /p/build, /p/build/bin gives "bin" and the folder
  // itself ".", both inside, while /p/build2 gives "../build2". Paths with different roots give an
  // empty result, which counts as outside.
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

bool runs_packaged(const ResourceRootFacts& facts) { return !is_inside(facts.executable_dir, facts.build_dir); }

std::filesystem::path entry_resource_root(const ResourceRootFacts& facts) {
  return runs_packaged(facts) ? facts.executable_dir : facts.source_dir;
}

std::filesystem::path window_project_root(const ResourceRootFacts& facts) {
  return resolved(entry_resource_root(facts));
}

ResourceRootFacts current_resource_root_facts() {
  return {current_executable_path().parent_path(), path_from_utf8(build::SOURCE_DIR),
          path_from_utf8(build::BINARY_DIR)};
}

}  // namespace carrowind
