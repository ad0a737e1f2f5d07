// The Firebase Authentication emulator on a free loopback port, as a child of the test process
// that ends with it.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace carrowind::testing {

class IdentityEmulator {
 public:
  IdentityEmulator();
  ~IdentityEmulator();
  IdentityEmulator(const IdentityEmulator&) = delete;
  IdentityEmulator& operator=(const IdentityEmulator&) = delete;

  std::string identity_base() const;
  std::string securetoken_url() const;
  // Any key is accepted by the emulator; a real key is 39 characters.
  static constexpr const char* API_KEY = "AIzaSyCarrowindTestKey00000000000000000";

 private:
  TempDir folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The one emulator of a test process, started on first use.
IdentityEmulator& shared_identity_emulator();

}  // namespace carrowind::testing
