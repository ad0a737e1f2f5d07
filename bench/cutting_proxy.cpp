// cutting-proxy <listen port> <upstream port> <bytes per connection>
// Forwards each connection made to 127.0.0.1:<listen port> to 127.0.0.1:<upstream port>, and cuts
// it once it has passed the given number of bytes of the answer: a proxy or host that drops long
// transfers, for the benchmark of continued downloads. For each connection it prints, when the
// connection ends, the bytes of the answer it passed ("passed N"), flushed at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace {

using carrowind::bench::connect_to;
using carrowind::bench::send_all;

void relay(int client, int upstream_port, long long budget) {
  const int upstream = connect_to(upstream_port);
  carrowind::bench::send_at_once(client);
  if (upstream >= 0) {
    carrowind::bench::send_at_once(upstream);
  }
  long long passed = 0;
  std::vector<char> buffer(1 << 16);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (upstream >= 0 && passed<budget&& ::poll(fds, 2, -1)> 0) {
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !send_all(upstream, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(
          upstream, buffer.data(),
          static_cast<std::size_t>(std::min<long long>(static_cast<long long>(buffer.size()), budget - passed)), 0);
      if (got <= 0 || !send_all(client, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
      passed += got;
    }
  }
  std::printf("passed %lld\n", passed);
  std::fflush(stdout);
  ::close(client);
  if (upstream >= 0) {
    ::close(upstream);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cutting-proxy <listen port> <upstream port> <bytes per connection>\n");
    return 2;
  }
  const int listener = carrowind::bench::listen_on(std::atoi(argv[1]), 16);
  if (listener < 0) {
    std::perror("cutting-proxy");
    return 1;
  }
  const int upstream_port = std::atoi(argv[2]);
  const long long budget = std::atoll(argv[3]);
  while (true) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client >= 0) {
      std::thread(relay, client, upstream_port, budget).detach();
    }
  }
}
