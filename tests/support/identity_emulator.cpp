#include "support/identity_emulator.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "support/nginx_server.hpp"

namespace carrowind::testing {

IdentityEmulator::IdentityEmulator() : port_(free_port()) {
  // The emulator suite also opens a hub and a logging port, on fixed defaults unless told;
  // two emulators started at once (two test processes) would collide there and one would stop.
  const auto endpoint = [](int port) { return R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + "}"; };
  write_text(folder_.path() / "firebase.json", R"({"emulators": {"auth": )" + endpoint(port_) + R"(, "hub": )" +
                                                   endpoint(free_port()) + R"(, "logging": )" + endpoint(free_port()) +
                                                   R"(, "ui": {"enabled": false}, "singleProjectMode": true}})");
  const std::string log = (folder_.path() / "emulator.log").string();
  const pid_t parent = ::getpid();
  pid_ = static_cast<long>(::fork());
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent || ::chdir(folder_.path().c_str()) != 0) {
      ::_exit(1);
    }
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr) {
      ::_exit(1);
    }
    ::execl(CARROWIND_FIREBASE_CLI, "firebase", "emulators:start", "--only", "auth", "--project", "demo-carrowind",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!wait_for_port(port_, 60000)) {
    throw std::runtime_error("the identity emulator did not start: " + read_text(log));
  }
}

IdentityEmulator::~IdentityEmulator() {
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
}

IdentityEmulator& shared_identity_emulator() {
  static IdentityEmulator emulator;
  return emulator;
}

}  // namespace carrowind::testing
