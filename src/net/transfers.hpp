// Requests that run side by side: every transfer of a client goes through one libcurl multi
// handle, driven on a thread of its own, so that transfers started from several threads share
// connections, HTTP/2 streams on one connection where the host offers them. The thread starts
// with the first transfer and sleeps while none runs.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace carrowind {

class Transfers {
 public:
  Transfers();
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Runs the transfer `easy` is set up for and returns its result once it has ended. Its
  // callbacks run on the driving thread, one transfer's at a time. Usable from any thread.
  CURLcode perform(CURL* easy);

 private:
  struct Waiting {
    CURL* easy;
    CURLcode result = CURLE_OK;
    bool done = false;
  };
  void drive();

  CURLM* multi_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::condition_variable to_start_changed_;
  std::vector<Waiting*> to_start_;
  bool stopping_ = false;
  std::thread driver_;
};

}  // namespace carrowind
