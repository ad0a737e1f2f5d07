// A window over a temporary home (settings file, install folder) and a temporary resource root.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "main_window/main_window.hpp"
#include "settings/config.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::testing {

class WindowTest : public ::testing::Test {
 protected:
  // Builds the window on the current settings file and resource root.
  MainWindow& open_window(const BuildSettings& build_settings = {}, WindowServices services = {});

  std::filesystem::path settings_file() const { return default_settings_path(home.path()); }
  // Puts the platform's game executable into the configured install folder.
  void install_game();
  // Runs the event loop until `done` holds, at most 20 seconds; fails the test otherwise.
  void process_events_until(const std::function<bool()>& done);

  TempDir home;
  TempDir resources_root;
  Config config;
  std::unique_ptr<MainWindow> window;
};

}  // namespace carrowind::testing
