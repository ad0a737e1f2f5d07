// Where the launcher finds its optional image and font files: the folder that holds
// `resources`.
#pragma once

#include <filesystem>

namespace carrowind {

struct ResourceRootFacts {
  std::filesystem::path executable_dir;
  // The tree the executable was built from and the build folder inside which a development
  // build runs.
  std::filesystem::path source_dir;
  std::filesystem::path build_dir;
};

// An installed launcher keeps `resources` beside its executable. A development build runs from
// inside its build folder and takes them from the project root.
bool runs_packaged(const ResourceRootFacts& facts);

// The entry point's rule (the application icon): the executable's folder when packaged, else
// the project root as it was given.
std::filesystem::path entry_resource_root(const ResourceRootFacts& facts);

// The window's rule (its icon, the title-bar logo, the cover art, the fonts): the same folder,
// absolute with links resolved.
std::filesystem::path window_project_root(const ResourceRootFacts& facts);

// The facts of this process.
ResourceRootFacts current_resource_root_facts();

}  // namespace carrowind
