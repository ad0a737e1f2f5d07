// The Firebase Authentication emulator on a free loopback port, as a child of the test process
// that ends with it. A Windows test program under Wine cannot start it (a Linux program): there
// tests/support/with-identity-emulator starts one and names its port in the environment.
#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace carrowind::testing {

class IdentityEmulator {
 public:
  IdentityEmulator();
  ~IdentityEmulator();
  IdentityEmulator(const IdentityEmulator&) = delete;
  IdentityEmulator& operator=(const IdentityEmulator&) = delete;

  std::string identity_base() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/identitytoolkit.googleapis.com/v1";
  }
  std::string securetoken_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/securetoken.googleapis.com/v1/token";
  }
  // Any key is accepted by the emulator; a real key is 39 characters.
  static constexpr const char* API_KEY = "AIzaSyCarrowindTestKey00000000000000000";

 private:
  TempDir folder_;
  int port_ = 0;
  // The emulator of the test on Linux; nothing under Wine, where the test command's serves.
  struct Process;
  std::unique_ptr<Process> process_;
};

// The one emulator of a test process, started on first use.
IdentityEmulator& shared_identity_emulator();

}  // namespace carrowind::testing
