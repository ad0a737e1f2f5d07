// A test's own server program on loopback ports it is given. A port found free may be taken by
// another program before the server binds it (tests run side by side), and then something
// answers on it that is not this server: a server counts as started only once it says so itself
// (its pid file, its log), and one that ended first because a port was taken is started again on
// new ports.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace carrowind::testing {

class ServerProcess {
 public:
  // The program `arguments[0]`, found on PATH, as a child that the system kills when the test
  // process ends, however it ends; its output goes to `log` when one is given.
  ServerProcess(const std::vector<std::string>& arguments, const std::string& folder, const std::string& log = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True once `started` holds; false when the program ended first or `limit` passed.
  bool wait_until(const std::function<bool()>& started, std::chrono::milliseconds limit);

 private:
  long pid_ = -1;
};

// Starts a server through `start` with a fresh set of free ports each time, until `start`
// returns true, at most five times: `start` returns false when the server ended because one of
// its ports was taken, and throws on any other failure.
void start_on_free_ports(const std::function<bool()>& start);

}  // namespace carrowind::testing
