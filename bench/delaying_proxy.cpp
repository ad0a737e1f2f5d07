// delaying-proxy <listen port> <upstream port> <delay ms> <megabits per second> <log file>
// A link between a player and a host far away: forwards each connection made to 127.0.0.1:<listen
// port> to 127.0.0.1:<upstream port>, holding every byte <delay ms> in each direction (a round trip
// of twice that), and passing the bytes of all connections together at most at the given rate in
// each direction, as one line to the player does. For each connection it appends, when the
// connection ends, the bytes it passed up and down ("up N down M") to the log file.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace {

using carrowind::bench::connect_to;
using carrowind::bench::send_all;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds delay;
double bytes_per_second = 0;
std::string log_path;
std::mutex log_mutex;

// One direction of the line, shared by every connection: the moment it is free again.
struct Line {
  std::mutex mutex;
  Clock::time_point free_at = Clock::now();

  // When `bytes` that may leave at `ready` have passed the line.
  Clock::time_point pass(Clock::time_point ready, std::size_t bytes) {
    const std::lock_guard lock(mutex);
    const auto duration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / bytes_per_second));
    free_at = std::max(free_at, ready) + duration;
    return free_at;
  }
};
Line up_line;
Line down_line;

// One direction of one connection: what was read waits its delay, then its turn on the line.
struct Pipe {
  Pipe(int from_fd, int to_fd, Line& its_line) : from(from_fd), to(to_fd), line(its_line) {}

  int from;
  int to;
  Line& line;
  long long passed = 0;

  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  bool ended = false;

  void read() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      const std::lock_guard lock(mutex);
      if (got <= 0) {
        ended = true;
        changed.notify_all();
        return;
      }
      chunks.push_back({Clock::now() + delay, std::string(buffer.data(), static_cast<std::size_t>(got))});
      changed.notify_all();
    }
  }

  void write() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended || !chunks.empty(); });
        if (chunks.empty()) {
          break;
        }
        chunk = std::move(chunks.front());
        chunks.pop_front();
      }
      std::this_thread::sleep_until(line.pass(chunk.due, chunk.bytes.size()));
      if (!send_all(to, chunk.bytes.data(), chunk.bytes.size())) {
        ::shutdown(from, SHUT_RD);
        break;
      }
      passed += static_cast<long long>(chunk.bytes.size());
    }
    ::shutdown(to, SHUT_WR);
  }
};

void relay(int client, int upstream_port) {
  const int upstream = connect_to(upstream_port);
  if (upstream < 0) {
    ::close(client);
    return;
  }
  Pipe up{client, upstream, up_line};
  Pipe down{upstream, client, down_line};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { up.read(); });
  threads.emplace_back([&] { up.write(); });
  threads.emplace_back([&] { down.read(); });
  threads.emplace_back([&] { down.write(); });
  for (std::thread& thread : threads) {
    thread.join();
  }
  ::close(client);
  ::close(upstream);
  const std::lock_guard lock(log_mutex);
  if (FILE* log = std::fopen(log_path.c_str(), "a")) {
    std::fprintf(log, "up %lld down %lld\n", up.passed, down.passed);
    std::fclose(log);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: delaying-proxy <listen port> <upstream port> <delay ms> <megabits per second> <log>\n");
    return 2;
  }
  delay = std::chrono::milliseconds(std::atoi(argv[3]));
  bytes_per_second = std::atof(argv[4]) * 1e6 / 8;
  log_path = argv[5];
  const int listener = carrowind::bench::listen_on(std::atoi(argv[1]), 64);
  if (listener < 0) {
    std::perror("delaying-proxy");
    return 1;
  }
  const int upstream_port = std::atoi(argv[2]);
  while (true) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client >= 0) {
      std::thread(relay, client, upstream_port).detach();
    }
  }
}
