// The process's memory as Linux reports it, for the benchmarks' peak readings.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace carrowind::bench {

// A size from /proc/self/status, in KiB: VmRSS now, VmHWM the peak since the last reset.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Makes VmHWM start again from VmRSS.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace carrowind::bench
