// updater-bench <root manifest URL> <install folder> [automatic] [--channel NAME] [--checks N]
//               [--ca-file FILE]
// Runs one game update as the launcher's worker does (the player's, or with "automatic" the
// periodic one that trusts the record of verified files; over TLS trusting the authority in FILE,
// else as the launcher does), taking only the releases a launcher on channel NAME (prod unless
// named) takes with the game-signing keys it is built with, and keeping the releases it took where
// the launcher keeps them. Prints, on one line, the seconds it took, the files downloaded, the
// process's peak resident memory above what it held before the update began (KiB), and the bytes
// it read from files (the record's included). With --checks, runs it N times one after the other,
// each with a client of its own as the launcher's periodic check does, a line each.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "build_settings.hpp"
#include "settings/config.hpp"
#include "update/patcher.hpp"
#include "update/release_trust.hpp"

namespace {

// The launcher's own game-signing keys; the tests' build of the bench names a key of its own.
#ifdef CARROWIND_BENCH_GAME_SIGNING_PUBLIC_KEYS
constexpr std::string_view GAME_SIGNING_PUBLIC_KEYS = CARROWIND_BENCH_GAME_SIGNING_PUBLIC_KEYS;
#else
constexpr std::string_view GAME_SIGNING_PUBLIC_KEYS = carrowind::build::GAME_SIGNING_PUBLIC_KEYS;
#endif

// Takes the option `name` with its value off the end of `arguments`, where the options stand.
std::optional<std::string> take_option(std::vector<std::string>& arguments, const std::string& name) {
  if (arguments.size() < 2 || arguments[arguments.size() - 2] != name) {
    return std::nullopt;
  }
  std::string value = arguments.back();
  arguments.resize(arguments.size() - 2);
  return value;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Bytes this process has read through read() and its kin, from files and pipes; the transfers
// arrive through recv(), which is not counted here.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") {
      return value;
    }
  }
  return -1;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

// One update with a client of its own; prints its line. Returns the process's exit status.
int update(const std::string& url, const std::string& folder, const carrowind::HttpClientOptions& options,
           const std::string& channel, carrowind::FileCheck check) {
  try {
    carrowind::HttpClient http(options);
    carrowind::Patcher patcher(carrowind::path_from_utf8(folder), http);
    patcher.release_trust = carrowind::release_trust(channel, GAME_SIGNING_PUBLIC_KEYS);
    const long idle = resident_kib();
    // Reading the counter is itself a read, counted by the next reading of it.
    const long long first_reading = bytes_read();
    const long long read_before = bytes_read();
    const long long counter_read = read_before - first_reading;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t progress_calls = 0;
    const carrowind::UpdateResult result = patcher.update_from_distribution(
        url, carrowind::platform_key(),
        [&progress_calls](const std::string&, std::int64_t, std::int64_t) { ++progress_calls; }, {}, check);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.6f downloaded=%d skipped=%d peak_above_idle_kib=%ld progress_calls=%lld read_bytes=%lld\n",
                seconds, result.files_downloaded, result.files_skipped, peak_kib() - idle,
                static_cast<long long>(progress_calls), bytes_read() - read_before - counter_read);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "updater-bench: %s\n", error.what());
    return 1;
  }
}

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  carrowind::HttpClientOptions options = carrowind::default_http_client_options();
  if (const std::optional<std::string> ca_file = take_option(arguments, "--ca-file")) {
    options.ca_file = carrowind::path_from_utf8(*ca_file);
  }
  const std::optional<std::string> checks = take_option(arguments, "--checks");
  const int runs = checks ? std::max(1, std::atoi(checks->c_str())) : 1;
  const std::string channel = take_option(arguments, "--channel").value_or("prod");
  if (arguments.size() < 2 || arguments.size() > 3 || (arguments.size() == 3 && arguments[2] != "automatic")) {
    std::fprintf(stderr,
                 "usage: updater-bench <root manifest URL> <install folder> [automatic] [--channel NAME] "
                 "[--checks N] [--ca-file FILE]\n");
    return 2;
  }
  const auto check = arguments.size() == 3 ? carrowind::FileCheck::trust_record : carrowind::FileCheck::full;
  for (int run = 0; run < runs; ++run) {
    if (const int failed = update(arguments[0], arguments[1], options, channel, check); failed != 0) {
      return failed;
    }
  }
  return 0;
}
