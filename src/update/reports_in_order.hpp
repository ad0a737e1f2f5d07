// What several transfers at once report, told as one transfer at a time would tell it: the
// progress and status lines of the first file in manifest order that has not ended go on at once;
// a later file's wait until the files before it have ended, and then go on in the order they
// came, each run of progress reports told by its last. The bar and the log so follow the file the
// update waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/download.hpp"

namespace carrowind {

class ReportsInOrder {
 public:
  ReportsInOrder(std::size_t files, ProgressCallback progress, StatusCallback status);

  // Each callable from any thread; the callbacks are called one at a time.
  void progress(std::size_t file, const std::string& path, std::int64_t done, std::int64_t expected);
  void status(std::size_t file, const std::string& line);
  // The file is in place, or failed: what it held back goes on when the files before it ended.
  void ended(std::size_t file);

 private:
  // A line of status, or progress of the file at `text`.
  struct Report {
    bool line = false;
    std::string text;
    std::int64_t done = 0;
    std::int64_t expected = 0;
  };
  struct Held {
    std::vector<Report> reports;
    bool ended = false;
  };
  void tell(const Report& report) const;

  std::mutex mutex_;
  ProgressCallback progress_;
  StatusCallback status_;
  std::vector<Held> held_;
  std::size_t first_open_ = 0;
};

}  // namespace carrowind
