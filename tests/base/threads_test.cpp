// Two pieces of work side by side: both always run, on two threads when the system gives one,
// and the caller learns of a failure as if they had run one after the other.
#include "base/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace carrowind {
namespace {

TEST(SideBySide, BothRunAndTheFirstFailureComesFirst) {
  const ThreadStarter refusing = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  struct Case {
    bool first_fails;
    bool second_fails;
    const char* thrown;  // nullptr: nothing
  };
  const Case cases[] = {
      {false, false, nullptr}, {true, false, "first"}, {false, true, "second"}, {true, true, "first"}};
  for (const bool given_a_thread : {true, false}) {
    for (const Case& test : cases) {
      std::atomic<int> ran = 0;
      std::thread::id second_thread;
      const auto first = [&] {
        ++ran;
        if (test.first_fails) {
          throw std::runtime_error("first");
        }
      };
      const auto second = [&] {
        ++ran;
        second_thread = std::this_thread::get_id();
        if (test.second_fails) {
          throw std::runtime_error("second");
        }
      };
      std::string thrown;
      try {
        if (given_a_thread) {
          run_side_by_side(first, second);
        } else {
          run_side_by_side(first, second, refusing);
        }
      } catch (const std::runtime_error& error) {
        thrown = error.what();
      }
      EXPECT_EQ(ran, 2);
      EXPECT_EQ(thrown, test.thrown ? test.thrown : "");
      EXPECT_EQ(second_thread != std::this_thread::get_id(), given_a_thread);
    }
  }
}

}  // namespace
}  // namespace carrowind
