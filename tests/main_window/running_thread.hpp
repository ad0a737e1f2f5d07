// A job's thread that runs until the test ends, however it ends: a QThread destroyed while it
// runs aborts the whole test program, so a failed assertion must not skip its end.
#pragma once

#include <QThread>

#include <functional>
#include <utility>

namespace carrowind::testing {

class RunningThread {
 public:
  // `before_end` runs first when the thread ends: for the window to let go of it.
  explicit RunningThread(std::function<void()> before_end = {}) : before_end_(std::move(before_end)) { thread.start(); }
  ~RunningThread() {
    if (before_end_) {
      before_end_();
    }
    thread.quit();
    thread.wait();
  }
  RunningThread(const RunningThread&) = delete;
  RunningThread& operator=(const RunningThread&) = delete;

  QThread thread;

 private:
  std::function<void()> before_end_;
};

}  // namespace carrowind::testing
