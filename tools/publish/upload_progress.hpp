// How far publishing to a bucket has come: on a terminal one line, rewritten in place, with the
// objects and bytes done of the total, the rate and the time left; elsewhere (a log, a CI job) a
// line for each object as it is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace carrowind::publish {

class UploadProgress {
 public:
  enum class Outcome { uploaded, copied, unchanged };

  // Nothing is written without an `out`.
  UploadProgress(std::ostream* out, bool terminal) : out_(out), terminal_(terminal) {}

  // A step of `objects` objects, `bytes` bytes in all, begins; it ends with end().
  void begin(int objects, std::int64_t bytes);
  // Bytes of an upload went.
  void sent(std::int64_t bytes);
  void done(const std::string& key, std::int64_t size, Outcome outcome);
  void end();

 private:
  void draw(bool now);

  std::ostream* out_;
  bool terminal_;
  std::mutex mutex_;
  int objects_ = 0;
  int objects_done_ = 0;
  std::int64_t bytes_ = 0;
  std::int64_t bytes_done_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace carrowind::publish
