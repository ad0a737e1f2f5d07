// When Play is allowed and when the background checks may start.
#pragma once

#include "build_settings.hpp"

namespace carrowind {

// Fifteen minutes between periodic update checks (shorter only in a build for the soak run).
inline constexpr int AUTO_UPDATE_INTERVAL_MS = build::AUTO_UPDATE_INTERVAL_MS;

bool play_enabled_for_state(bool has_session, bool game_installed, bool game_update_running);

bool can_start_periodic_update_check(bool game_update_running, bool launcher_update_running, bool game_process_running);

bool should_auto_update_game(bool game_installed, bool game_update_running, bool launcher_update_running,
                             bool game_process_running);

}  // namespace carrowind
