#include "main_window/window_fixture.hpp"

#include <QTimer>

namespace carrowind::testing {

MainWindow& WindowTest::open_window(const BuildSettings& build_settings) {
  config = Config::load(home.path(), build_settings);
  window = std::make_unique<MainWindow>(config, resources_root.path());
  // Tests drive sign-in and the launcher check themselves.
  window->silent_sign_in_timer->stop();
  window->startup_check_timer->stop();
  return *window;
}

void WindowTest::install_game() {
  write_text(config.resolved_game_executable_path(), "game");
}

}  // namespace carrowind::testing
