// A game process whose state a test chooses.
#pragma once

#include <optional>
#include <stdexcept>

#include "os/process.hpp"

namespace carrowind::testing {

// Answers poll from a state fixed at construction, however often it is asked: no value for
// running, exit code 0 for ended, an exception for failing.
class StubProcess : public PollableProcess {
 public:
  enum class State { running, ended, failing };
  explicit StubProcess(State state) : state_(state) {}
  std::optional<int> poll() override {
    if (state_ == State::failing) {
      throw std::runtime_error("poll failed");
    }
    return state_ == State::running ? std::nullopt : std::optional(0);
  }

 private:
  State state_;
};

}  // namespace carrowind::testing
