// log-bench: how long a line takes to reach the update log of a fresh window, of one whose log
// has just reached the 80 lines it keeps (from then on each line also drops the oldest), and of
// one that has logged ten thousand lines. Prints the three and the ratios of the last to the
// others (1.00: just as fast). Runs offscreen, over a temporary home folder; best of five rounds.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "main_window/main_window.hpp"
#include "main_window/window_probe.hpp"
#include "settings/config.hpp"

namespace {

// Fewer lines than the log keeps, so that a fresh window drops none while it is measured.
constexpr int LINES_PER_ROUND = 70;

std::unique_ptr<carrowind::MainWindow> open_window(carrowind::Config& config, const std::filesystem::path& root) {
  auto window = std::make_unique<carrowind::MainWindow>(config, root);
  carrowind::probe(*window).hold_start_up_timers();
  window->show();
  QApplication::processEvents();
  return window;
}

// Microseconds per line, painted at the end as the event loop would.
double microseconds_per_line(carrowind::MainWindow& window, int lines) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) {
    probe(window).append_update_log(QString("Orvek/Content/Paks/asset-%1.uasset... [%2%]").arg(i).arg(i % 101));
  }
  QApplication::processEvents();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / lines;
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "carrowind-log-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("log-bench");
    return 1;
  }
  const std::filesystem::path home = pattern;
  {
    carrowind::Config config = carrowind::Config::load(home);
    const auto full = open_window(config, home);
    microseconds_per_line(*full, 10000);
    double fresh_best = 1e300;
    double at_limit_best = 1e300;
    double full_best = 1e300;
    for (int round = 0; round < 5; ++round) {
      const auto fresh = open_window(config, home);
      fresh_best = std::min(fresh_best, microseconds_per_line(*fresh, LINES_PER_ROUND));
      const auto at_limit = open_window(config, home);
      microseconds_per_line(*at_limit, 80);
      at_limit_best = std::min(at_limit_best, microseconds_per_line(*at_limit, LINES_PER_ROUND));
      full_best = std::min(full_best, microseconds_per_line(*full, LINES_PER_ROUND));
    }
    std::printf(
        "(d) update log, per line: fresh window %.1f us, at its 80 lines %.1f us, after 10,000 lines %.1f us;\n"
        "    ratio after 10,000 lines to fresh %.2f, to 80 lines %.2f\n",
        fresh_best, at_limit_best, full_best, full_best / fresh_best, full_best / at_limit_best);
  }
  std::filesystem::remove_all(home);
  return 0;
}
