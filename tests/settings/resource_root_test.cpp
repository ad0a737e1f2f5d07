#include "settings/resource_root.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

TEST(ResourceRoot, DevelopmentBuildUsesTheProjectRootAndAnInstalledOneItsOwnFolder) {
  testing::TempDir tree;
  const auto source = tree.path() / "project";
  const auto build = source / "build" / "default";
  const auto installed = tree.path() / "opt" / "carrowind";
  std::filesystem::create_directories(build);
  std::filesystem::create_directories(installed);
#ifndef _WIN32
  // The entry point keeps the root as given; the window resolves it. (This compiler's runtime
  // makes no links on Windows.)
  std::filesystem::create_directory_symlink(source, tree.path() / "link-to-project");
  const ResourceRootFacts development{build, tree.path() / "link-to-project", build};
  EXPECT_FALSE(runs_packaged(development));
  EXPECT_EQ(entry_resource_root(development), tree.path() / "link-to-project");
  EXPECT_EQ(window_project_root(development), std::filesystem::canonical(source));
#else
  const ResourceRootFacts development{build, source, build};
  EXPECT_FALSE(runs_packaged(development));
  EXPECT_EQ(window_project_root(development), std::filesystem::canonical(source));
#endif

  const ResourceRootFacts packaged{installed, source, build};
  EXPECT_TRUE(runs_packaged(packaged));
  EXPECT_EQ(entry_resource_root(packaged), installed);
  EXPECT_EQ(window_project_root(packaged), std::filesystem::canonical(installed));

  // A sibling whose name merely starts like the build folder is not inside it.
  const ResourceRootFacts sibling{source / "build" / "default-copy", source, build};
  EXPECT_TRUE(runs_packaged(sibling));

  // Where the executable's own path cannot be had, its folder is empty: nothing is made of it.
  const ResourceRootFacts unknown{{}, source, build};
  EXPECT_TRUE(runs_packaged(unknown));
  EXPECT_EQ(window_project_root(unknown), std::filesystem::path());
}

}  // namespace
}  // namespace carrowind
