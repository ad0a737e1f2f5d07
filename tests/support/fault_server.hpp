// An in-process HTTP server for the faults a real host rarely shows on demand: no
// Content-Length, wrong bytes, a connection dropped mid-body, a stall, redirects, error statuses.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace carrowind::testing {

class FaultServer {
 public:
  FaultServer();
  ~FaultServer();

  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const;

  // Lets stalled responses finish, so the server can stop.
  void release_stalls();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stalls_released_ = false;

 public:
  // Waits until release_stalls, at most `seconds`.
  void stall(int seconds);
};

}  // namespace carrowind::testing
