// Work on several threads: starting one in a way a test can refuse, and running one piece of work
// on as many as the system gives.
#pragma once

#include <functional>
#include <thread>

namespace carrowind {

// Starts work on a thread of its own; throws std::system_error when the system refuses one (a
// limit on processes or threads, memory pressure). A value, so that a refusal can be tested.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread start_thread(std::function<void()> work);

// Runs `work` on the calling thread and on up to `threads` - 1 more, as many as the system gives,
// and returns when every one has ended. For work that takes its pieces from a shared counter.
void run_on_threads(unsigned threads, const std::function<void()>& work, const ThreadStarter& start = start_thread);

}  // namespace carrowind
