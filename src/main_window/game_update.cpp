// Installing and updating the game.
#include "main_window.hpp"

namespace carrowind {

// Wired to the Update button already; the game updater arrives with issue 3.
void MainWindow::on_update_clicked() {}

}  // namespace carrowind
