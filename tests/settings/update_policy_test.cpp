/*
 * Checks three yes-or-no rules against one table of situations: whether play is enabled, whether
 * the periodic check may start, and whether the game updates by itself. The rules take plain flags
 * and no shared state, so each row stands alone.
 */
#include "settings/update_policy.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

// What the player may do and what the launcher starts by itself, situation by situation.
TEST(UpdatePolicy, WhatEachSituationAllows) {
  // The rows fill these fields by position, inputs first and then the three answers, so reordering
  // the fields silently changes the meaning of each row.
  struct Situation {
    const char* name;
    bool signed_in, installed, game_updating, launcher_checking, game_running;
    bool play, periodic_check, automatic_game_update;
  };
  const Situation situations[] = {
      {"first start: signed out, nothing installed", false, false, false, false, false, false, true, false},
      {"signed in, nothing installed yet", true, false, false, false, false, false, true, false},
      {"signed out, game installed", false, true, false, false, false, false, true, true},
      {"signed in, game installed, idle", true, true, false, false, false, true, true, true},
      {"the game updating", true, true, true, false, false, false, false, false},
      {"a launcher check running", true, true, false, true, false, true, false, false},
      {"the game running", true, true, false, false, true, true, false, false},
  };
  // A running launcher check or game blocks both background actions but not play, and an installed
  // game updates by itself even when signed out.
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(play_enabled_for_state(s.signed_in, s.installed, s.game_updating), s.play);
    EXPECT_EQ(can_start_periodic_update_check(s.game_updating, s.launcher_checking, s.game_running), s.periodic_check);
    EXPECT_EQ(should_auto_update_game(s.installed, s.game_updating, s.launcher_checking, s.game_running),
              s.automatic_game_update);
  }
}

}  // namespace
}  // namespace carrowind
