// The window's long work runs on a thread of its own, one worker per job, so the window never
// freezes; both the game's update and the launcher's are started this way.
#pragma once

#include <QObject>
#include <QThread>

namespace carrowind {

// Starts `worker` on a new thread owned by `window` and gives the thread. Connect the window's
// handlers to the worker's signals first: the thread is asked to quit on each of the `ends`
// signals after them, so the job still counts as running while its last signal is handled. Once
// the thread has finished, the worker and the thread are deleted and `cleared` runs on the window.
template <typename Window, typename Worker, typename... Ends>
QThread* start_job(Window* window, Worker* worker, void (Window::*cleared)(), Ends... ends) {
  auto* thread = new QThread(window);
  worker->moveToThread(thread);
  QObject::connect(thread, &QThread::started, worker, &Worker::run);
  (QObject::connect(worker, ends, thread, &QThread::quit), ...);
  QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, window, cleared);
  thread->start();
  return thread;
}

}  // namespace carrowind
