// The launcher's checks for its own updates and the periodic update check.
#include <QTimer>

#include "main_window.hpp"
#include "update_policy.hpp"

namespace carrowind {

void MainWindow::start_auto_update_timer() {
  auto_update_timer = new QTimer(this);
  auto_update_timer->setInterval(AUTO_UPDATE_INTERVAL_MS);
  auto_update_timer->setSingleShot(false);
  connect(auto_update_timer, &QTimer::timeout, this, &MainWindow::on_periodic_update_check);
  auto_update_timer->start();
}

// Wired to the Launcher Update button and to the start-up and periodic timers already; the
// checks themselves arrive with the launcher self-update work (issue 6).
void MainWindow::on_launcher_update_clicked() {}
void MainWindow::start_launcher_update_check(bool /*silent*/, bool /*prompt*/) {}
void MainWindow::on_periodic_update_check() {}

}  // namespace carrowind
