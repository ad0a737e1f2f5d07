/*
 * Lets one file at a time speak: `first_open_` is the file whose reports pass straight through,
 * while later files collect theirs in `held_`. It only moves forward, in ended(), and one mutex
 * guards it all. The callbacks run under that mutex, so one that calls back into this object would
 * deadlock.
 */
#include "update/reports_in_order.hpp"

#include <utility>

namespace carrowind {

ReportsInOrder::ReportsInOrder(std::size_t files, ProgressCallback progress, StatusCallback status)
    : progress_(std::move(progress)), status_(std::move(status)), held_(files) {}

void ReportsInOrder::progress(std::size_t file, const std::string& path, std::int64_t done, std::int64_t expected) {
  const std::lock_guard lock(mutex_);
  const Report report{.line = false, .text = path, .done = done, .expected = expected};
  if (file == first_open_) {
    tell(report);
    return;
  }
  std::vector<Report>& held = held_[file].reports;
  // Progress of 10 and then 20 leaves only 20; a status line between them keeps both.
  if (!held.empty() && !held.back().line) {
    held.back() = report;
  } else {
    held.push_back(report);
  }
}

void ReportsInOrder::status(std::size_t file, const std::string& line) {
  const std::lock_guard lock(mutex_);
  const Report report{.line = true, .text = line};
  if (file == first_open_) {
    tell(report);
    return;
  }
  held_[file].reports.push_back(report);
}

void ReportsInOrder::ended(std::size_t file) {
  const std::lock_guard lock(mutex_);
  held_[file].ended = true;
  // If files 1 and 2 ended while 0 was open, ending 0 tells both and then what file 3 holds.
  while (first_open_ < held_.size() && held_[first_open_].ended) {
    ++first_open_;
    if (first_open_ < held_.size()) {
      for (const Report& report : held_[first_open_].reports) {
        tell(report);
      }
      held_[first_open_].reports = {};
    }
  }
}

void ReportsInOrder::tell(const Report& report) const {
  if (report.line && status_) {
    status_(report.text);
  } else if (!report.line && progress_) {
    progress_(report.text, report.done, report.expected);
  }
}

}  // namespace carrowind
