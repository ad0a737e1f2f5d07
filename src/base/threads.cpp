/*
 * The calling thread works beside the pool it starts and later joins, so the work runs even if the
 * system refuses the first thread.
 */
#include "base/threads.hpp"

#include <system_error>
#include <vector>

namespace carrowind {

std::thread start_thread(std::function<void()> work) { return std::thread(std::move(work)); }

void run_on_threads(unsigned threads, const std::function<void()>& work, const ThreadStarter& start) {
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      pool.push_back(start(work));
    } catch (const std::system_error&) {
      // Threads already started stay in the pool and are joined below.
      break;
    }
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }
}

}  // namespace carrowind
