#include "main_window/window_fixture.hpp"

namespace carrowind::testing {

MainWindow& WindowTest::open_window(const BuildSettings& build_settings) {
  config = Config::load(home.path(), build_settings);
  window = std::make_unique<MainWindow>(config, resources_root.path());
  return *window;
}

void WindowTest::install_game() {
  write_text(config.resolved_game_executable_path(), "game");
}

}  // namespace carrowind::testing
