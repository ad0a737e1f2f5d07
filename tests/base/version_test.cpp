/*
 * Checks the launcher's version against CARROWIND_EXPECTED_VERSION, which the build has to define.
 */
#include "base/version.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(LauncherVersion, IsTheBuildsVersion) { EXPECT_EQ(LAUNCHER_VERSION, CARROWIND_EXPECTED_VERSION); }

}  // namespace
}  // namespace carrowind
