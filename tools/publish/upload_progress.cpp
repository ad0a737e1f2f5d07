/*
 * Counts objects and bytes under one mutex, so reports may come from several threads, and turns
 * the counts into text. begin() resets the counters and the clock, so it has to come before a
 * step's reports. On a terminal sent(), done() and end() go through draw(), which limits how often
 * the line is rewritten; on another stream only done() writes.
 */
#include "upload_progress.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "sizes.hpp"

namespace carrowind::publish {
namespace {

// Redrawn at most this often: a terminal that scrolls thousands of lines a second slows the run.
constexpr std::chrono::milliseconds REDRAW_EVERY{200};

// Rounds up before splitting, so 59.2 seconds become 60 and read "1 min 0 s".
std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) {
    return std::to_string(whole) + " s";
  }
  return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

}  // namespace

void UploadProgress::begin(int objects, std::int64_t bytes) {
  const std::lock_guard lock(mutex_);
  objects_ = objects;
  bytes_ = bytes;
  objects_done_ = 0;
  bytes_done_ = 0;
  started_ = std::chrono::steady_clock::now();
  drawn_ = {};
}

void UploadProgress::sent(std::int64_t bytes) {
  const std::lock_guard lock(mutex_);
  bytes_done_ = std::min(bytes_, bytes_done_ + bytes);
  draw(false);
}

void UploadProgress::done(const std::string& key, std::int64_t size, Outcome outcome) {
  const std::lock_guard lock(mutex_);
  ++objects_done_;
  // The bytes of an uploaded object are left to sent(); adding its size here too would count them
  // twice.
  if (outcome != Outcome::uploaded) {
    bytes_done_ = std::min(bytes_, bytes_done_ + size);
  }
  if (out_ != nullptr && !terminal_) {
    // Indexed by Outcome, so the order must match the enum.
    static constexpr const char* WORDS[] = {"uploaded", "copied in the bucket", "unchanged"};
    *out_ << WORDS[static_cast<int>(outcome)] << " " << one_line(key) << " (" << size_text(size) << ")\n";
    return;
  }
  draw(objects_done_ == objects_);
}

void UploadProgress::end() {
  const std::lock_guard lock(mutex_);
  if (out_ != nullptr && terminal_ && objects_ > 0) {
    draw(true);
    *out_ << "\n" << std::flush;
  }
}

// Callers hold mutex_, so this must not lock it again.
void UploadProgress::draw(bool now) {
  if (out_ == nullptr || !terminal_) {
    return;
  }
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - drawn_ < REDRAW_EVERY) {
    return;
  }
  drawn_ = at;
  const double seconds = std::chrono::duration<double>(at - started_).count();
  // The average since begin(): 50 MB of 200 MB in 10 s give 5 MB/s and 30 s left.
  const double rate = seconds > 0 ? static_cast<double>(bytes_done_) / seconds : 0.0;
  *out_ << "\r" << objects_done_ << "/" << objects_ << " files, " << size_text(bytes_done_) << " of "
        << size_text(bytes_) << ", " << size_text(static_cast<std::int64_t>(rate)) << "/s";
  if (rate > 0 && bytes_done_ < bytes_) {
    *out_ << ", " << duration_text(static_cast<double>(bytes_ - bytes_done_) / rate) << " left";
  }
  *out_ << "\x1b[K" << std::flush;
}

}  // namespace carrowind::publish
