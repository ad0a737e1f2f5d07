// Starting the game and resetting its display settings.
#include "main_window.hpp"

namespace carrowind {

// Wired to the Play and Reset Settings buttons already; both arrive with the game-process
// work (issue 5).
void MainWindow::on_play() {}
void MainWindow::on_reset_settings_clicked() {}

}  // namespace carrowind
