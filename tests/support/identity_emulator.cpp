#include "support/identity_emulator.hpp"

#include <memory>
#include <stdexcept>

#include "support/nginx_server.hpp"
#include "support/ports.hpp"
#include "support/server_process.hpp"

namespace carrowind::testing {

struct IdentityEmulator::Process : ServerProcess {
  using ServerProcess::ServerProcess;
};

IdentityEmulator::IdentityEmulator() {
  const std::filesystem::path log = folder_.path() / "emulator.log";
  start_on_free_ports([&] {
    port_ = free_port();
    // The emulator suite also opens a hub and a logging port, on fixed defaults unless told;
    // two emulators started at once (two test processes) would collide there and one would stop.
    const auto endpoint = [](int port) { return R"({"host": "127.0.0.1", "port": )" + std::to_string(port) + "}"; };
    write_text(folder_.path() / "firebase.json", R"({"emulators": {"auth": )" + endpoint(port_) + R"(, "hub": )" +
                                                     endpoint(free_port()) + R"(, "logging": )" +
                                                     endpoint(free_port()) +
                                                     R"(, "ui": {"enabled": false}, "singleProjectMode": true}})");
    process_ = std::make_unique<Process>(std::vector<std::string>{CARROWIND_FIREBASE_CLI, "emulators:start", "--only",
                                                                  "auth", "--project", "demo-carrowind"},
                                         folder_.path().string(), log.string());
    if (process_->wait_until([&] { return read_text(log).find("All emulators ready") != std::string::npos; },
                             std::chrono::seconds(60))) {
      return true;
    }
    const std::string said = read_text(log);
    if (said.find("is not open on") != std::string::npos) {
      return false;
    }
    throw std::runtime_error("the identity emulator did not start: " + said);
  });
}

IdentityEmulator::~IdentityEmulator() = default;

IdentityEmulator& shared_identity_emulator() {
  static IdentityEmulator emulator;
  return emulator;
}

}  // namespace carrowind::testing
