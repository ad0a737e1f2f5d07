/*
 * Checks the update predicates against their full truth tables, and the automatic update interval
 * against fifteen minutes in milliseconds.
 */
#include "settings/update_policy.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(UpdatePolicy, PredicatesOverEveryCombination) {
  // Each bit sets one input: 3 makes a and b true, so only play is enabled.
  for (int bits = 0; bits < 16; ++bits) {
    const bool a = (bits & 1) != 0;
    const bool b = (bits & 2) != 0;
    const bool c = (bits & 4) != 0;
    const bool d = (bits & 8) != 0;
    EXPECT_EQ(play_enabled_for_state(a, b, c), a && b && !c) << bits;
    EXPECT_EQ(can_start_periodic_update_check(a, b, c), !a && !b && !c) << bits;
    EXPECT_EQ(should_auto_update_game(a, b, c, d), a && !b && !c && !d) << bits;
  }
  EXPECT_EQ(AUTO_UPDATE_INTERVAL_MS, 15 * 60 * 1000);
}

}  // namespace
}  // namespace carrowind
