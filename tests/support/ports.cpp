/*
 * Both functions work through short-lived IPv4 loopback sockets, with the names that Winsock and
 * POSIX spell differently settled at the top. One learns a port by binding and closes the socket
 * before returning, so nothing reserves the number for the caller. The other keeps connecting
 * until something accepts or time runs out.
 */
#include "support/ports.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <thread>

namespace carrowind::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket socket) { ::closesocket(socket); }
// Winsock must be started once per process before any socket call.
struct WinsockStarted {
  WinsockStarted() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
void ensure_sockets() { static const WinsockStarted started; }
#else
using Socket = int;
void close_socket(Socket socket) { ::close(socket); }
void ensure_sockets() {}
#endif

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

int free_port() {
  ensure_sockets();
  const Socket socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose; getsockname then overwrites address with the chosen port, in
  // network byte order.
  sockaddr_in address = loopback(0);
  ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
#ifdef _WIN32
  int length = sizeof address;
#else
  socklen_t length = sizeof address;
#endif
  ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  close_socket(socket_fd);
  return ntohs(address.sin_port);
}

bool wait_for_port(int port, int timeout_ms) {
  ensure_sockets();
  // Time is checked only between tries, so a timeout of 0 gives false without one connect.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try needs a new socket: POSIX leaves a socket's state unspecified after a failed
    // connect.
    const Socket socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool connected = ::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close_socket(socket_fd);
    if (connected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace carrowind::testing
