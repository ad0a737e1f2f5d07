#include "support/fault_server.hpp"

#include <chrono>
#include <stdexcept>

#include "support/nginx_server.hpp"
#include "update/patcher.hpp"

namespace carrowind::testing {

FaultServer::FaultServer() {
  // Short server-side waits, so that stopping never waits on an idle connection for long.
  server_.set_keep_alive_timeout(1);
  server_.set_read_timeout(1, 0);
  // A thread for every connection an update opens at once, and some for the requests beside them.
  server_.new_task_queue = [] { return new httplib::ThreadPool(2 * carrowind::FILES_AT_ONCE); };
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("the fault server could not bind a port");
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Stopping a server whose loop has not begun yet would leave the loop running for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_.is_running() || !wait_for_port(port_, 5000)) {
    throw std::runtime_error("the fault server did not start");
  }
}

FaultServer::~FaultServer() {
  release_stalls();
  server_.stop();
  thread_.join();
}

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FaultServer::release_stalls() {
  {
    const std::lock_guard lock(mutex_);
    stalls_released_ = true;
  }
  released_.notify_all();
}

void FaultServer::stall(int seconds) {
  std::unique_lock lock(mutex_);
  released_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stalls_released_; });
}

}  // namespace carrowind::testing
