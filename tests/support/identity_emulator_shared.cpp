// The Windows side of IdentityEmulator: the emulator that the test command started
// (tests/support/with-identity-emulator), which names its port in the environment.
#include <cstdlib>
#include <stdexcept>

#include "support/identity_emulator.hpp"

namespace carrowind::testing {

struct IdentityEmulator::Process {};

IdentityEmulator::IdentityEmulator() {
  const char* port = std::getenv("CARROWIND_TEST_IDENTITY_PORT");
  if (port == nullptr || *port == '\0') {
    throw std::runtime_error(
        "CARROWIND_TEST_IDENTITY_PORT is not set: run the test under tests/support/with-identity-emulator");
  }
  port_ = std::stoi(port);
}

IdentityEmulator::~IdentityEmulator() = default;

IdentityEmulator& shared_identity_emulator() {
  static IdentityEmulator emulator;
  return emulator;
}

}  // namespace carrowind::testing
