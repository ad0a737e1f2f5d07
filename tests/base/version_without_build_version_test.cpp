/*
 * Pins the version that a build without one reports.
 */
#include "base/version.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(LauncherVersion, BuildWithoutVersionReportsDevVersion) { EXPECT_EQ(LAUNCHER_VERSION, "0.0.0-dev"); }

}  // namespace
}  // namespace carrowind
