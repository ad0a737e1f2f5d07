/*
 * Ends the process on the spot while a job still runs, and otherwise just returns.
 */
#include "process_exit.hpp"

#include <cstdio>
#include <cstdlib>

#include "main_window.hpp"

namespace carrowind {

void end_process_if_jobs_run(const MainWindow& window, int exit_status) {
  if (!window.is_update_running() && !window.is_launcher_update_running()) {
    return;
  }
  // _Exit runs no destructors and need not flush streams, so buffered output is written out first.
  std::fflush(nullptr);
  std::_Exit(exit_status);
}

}  // namespace carrowind
