// Closes the launcher's window while a job's thread is still busy, then leaves the event loop
// the way the launcher's entry point does. Qt aborts the process if a running QThread is
// destroyed; the exit must be clean, with status 0.
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "base/paths.hpp"
#include "main_window/main_window.hpp"
#include "main_window/process_exit.hpp"
#include "main_window/window_probe.hpp"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The test runs with HOME in its build folder; the window only reads there.
  const std::filesystem::path home = carrowind::home_directory();
  carrowind::Config config = carrowind::Config::load(home);
  carrowind::MainWindow window(config, home);

  // A worker on its own thread, busy with a long download when the window closes, arranged
  // as the launcher arranges its jobs.
  auto* job = new QThread(&window);
  auto* worker = new QObject;
  worker->moveToThread(job);
  QObject::connect(job, &QThread::started, worker, [] { std::this_thread::sleep_for(std::chrono::seconds(20)); });
  probe(window).set_update_thread(job);
  job->start();

  window.show();
  QTimer::singleShot(0, &window, &QWidget::close);
  const int status = QApplication::exec();
  carrowind::end_process_if_jobs_run(window, status);
  return status;
}
