// A proxy on a loopback port of its own that passes every connection through to a server as it
// is, and drops a connection at once when a request on it names `marker` in its first line, as
// often as the test says: a request that fails on the way, against a real server behind it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace carrowind::testing {

class DroppingProxy {
 public:
  // Passes connections to 127.0.0.1:`server_port`.
  explicit DroppingProxy(int server_port);
  ~DroppingProxy();
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  int port() const { return port_; }
  // Drops the next `times` requests whose first line holds `marker` (-1: every one).
  void drop(std::string marker, int times);
  int dropped() const { return dropped_; }

 private:
  void relay(int client);

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  bool should_drop(std::string_view first_line);

  std::mutex mutex_;
  std::string marker_;
  int to_drop_ = 0;
  std::atomic<int> dropped_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

}  // namespace carrowind::testing
