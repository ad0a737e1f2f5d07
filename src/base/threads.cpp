#include "base/threads.hpp"

#include <exception>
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
      break;
    }
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }
}

void run_side_by_side(const std::function<void()>& first, const std::function<void()>& second,
                      const ThreadStarter& start) {
  std::exception_ptr second_failure;
  const auto run_second = [&] {
    try {
      second();
    } catch (...) {
      second_failure = std::current_exception();
    }
  };
  std::thread beside;
  try {
    beside = start(run_second);
  } catch (const std::system_error&) {
  }
  std::exception_ptr first_failure;
  try {
    first();
  } catch (...) {
    first_failure = std::current_exception();
  }
  if (beside.joinable()) {
    beside.join();
  } else {
    run_second();
  }
  if (first_failure) {
    std::rethrow_exception(first_failure);
  }
  if (second_failure) {
    std::rethrow_exception(second_failure);
  }
}

}  // namespace carrowind
