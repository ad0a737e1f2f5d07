/*
 * Pure yes-or-no rules over flags the caller passes in; nothing is remembered between calls.
 */
#include "settings/update_policy.hpp"

namespace carrowind {

// A running launcher update is not among the conditions here, though it does hold back the checks
// below.
bool play_enabled_for_state(bool has_session, bool game_installed, bool game_update_running) {
  return has_session && game_installed && !game_update_running;
}

bool can_start_periodic_update_check(bool game_update_running, bool launcher_update_running,
                                     bool game_process_running) {
  return !game_update_running && !launcher_update_running && !game_process_running;
}

bool should_auto_update_game(bool game_installed, bool game_update_running, bool launcher_update_running,
                             bool game_process_running) {
  return game_installed &&
         can_start_periodic_update_check(game_update_running, launcher_update_running, game_process_running);
}

}  // namespace carrowind
