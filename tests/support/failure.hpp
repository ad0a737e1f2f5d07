// What a call failed with, for tests that compare the player's one line.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace carrowind::testing {

// The failure's text, or "no failure".
inline std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace carrowind::testing
