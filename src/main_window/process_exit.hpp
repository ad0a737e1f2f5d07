#pragma once

namespace carrowind {

class MainWindow;

// Called when the event loop has returned. A game update or launcher check may still be
// running on its thread: the launcher neither waits for it nor cancels it, and destroying a
// running QThread is fatal in Qt, so the process ends here without tearing the window down.
// Returns only when no job runs, and then the normal teardown is safe.
void end_process_if_jobs_run(const MainWindow& window, int exit_status);

}  // namespace carrowind
