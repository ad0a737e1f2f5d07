/*
 * Builds the window a test works on and runs its event loop. A test writes its files first, then
 * calls open_window, whose reference holds until the next call replaces the window.
 */
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"

#include <QApplication>
#include <QTimer>
#include <chrono>

namespace carrowind::testing {

MainWindow& WindowTest::open_window(const BuildSettings& build_settings, WindowServices services) {
  config = Config::load(home.path(), build_settings);
  window = std::make_unique<MainWindow>(config, resources_root.path(), std::move(services));
  // Tests drive sign-in and the launcher check themselves.
  probe(*window).hold_start_up_timers();
  return *window;
}

// Call this after open_window, which loads the configuration the path comes from.
void WindowTest::install_game() { write_text(config.resolved_game_executable_path(), "game"); }

void WindowTest::process_events_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // The condition is asked once more, so one met in the last pass still counts.
  ASSERT_TRUE(done()) << "the event loop did not get there in time";
}

}  // namespace carrowind::testing
