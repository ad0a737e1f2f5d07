/*
 * Relays bytes between test clients and a loopback server, cutting chosen connections on the way.
 * One thread accepts and starts a relay thread for each client, which polls both sockets and
 * closes both as soon as either side ends. The relays share the marker and its countdown under a
 * mutex, while the stop flag is atomic and ends the loops.
 */
#include "support/dropping_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace carrowind::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A single send may take only part of the data, so this repeats until all is out or the socket
// fails.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without this flag, writing to a connection the peer has closed would raise SIGPIPE and end
    // the test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

DroppingProxy::DroppingProxy(int server_port) : server_port_(server_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port, which is read back after binding.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0 || stopping_) {
        if (client >= 0) {
          ::close(client);
        }
        return;
      }
      relays_.emplace_back([this, client] { relay(client); });
    }
  });
}

DroppingProxy::~DroppingProxy() {
  // Set before the listener is shut down, so the acceptor sees it when it wakes.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // The acceptor must end first, because it appends to the list of relays that is walked next.
  acceptor_.join();
  for (std::thread& relay : relays_) {
    relay.join();
  }
}

void DroppingProxy::drop(std::string marker, int times) {
  const std::lock_guard lock(mutex_);
  marker_ = std::move(marker);
  to_drop_ = times;
}

bool DroppingProxy::should_drop(std::string_view first_line) {
  const std::lock_guard lock(mutex_);
  if (marker_.empty() || to_drop_ == 0 || first_line.find(marker_) == std::string_view::npos) {
    return false;
  }
  // A negative count is not reduced, so -1 keeps dropping without end.
  if (to_drop_ > 0) {
    --to_drop_;
  }
  ++dropped_;
  return true;
}

void DroppingProxy::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(server_port_);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  std::vector<char> buffer(1 << 16);
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  // The 100 ms timeout makes an idle relay notice the stop flag; otherwise the destructor's join
  // could wait forever.
  while (!stopping_ && ::poll(fds, 2, 100) >= 0) {
    if (fds[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        break;
      }
      // A request's first line starts a piece of what the client sends; a body's bytes holding
      // the marker by chance are not looked for.
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
      const std::string_view first_line = piece.substr(0, piece.find('\n'));
      // Leaving here closes both sockets before the piece is forwarded, so the server does not see
      // it.
      if (should_drop(first_line)) {
        break;
      }
      if (!send_all(server, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t got = ::recv(server, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !send_all(client, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace carrowind::testing
