#include "net/transfers.hpp"

#include <system_error>

#include "net/http.hpp"

namespace carrowind {

Transfers::Transfers() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) {
    throw HttpTransportError("The HTTP client could not be started");
  }
  // Streams on one connection where the host speaks HTTP/2; elsewhere a connection each.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

Transfers::~Transfers() {
  if (driver_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    to_start_changed_.notify_all();
    curl_multi_wakeup(multi_);
    driver_.join();
  }
  curl_multi_cleanup(multi_);
}

CURLcode Transfers::perform(CURL* easy) {
  Waiting waiting{easy};
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &waiting);
  std::unique_lock lock(mutex_);
  if (!driver_.joinable()) {
    try {
      driver_ = std::thread([this] { drive(); });
    } catch (const std::system_error&) {
      throw HttpTransportError("The HTTP client could not be started");
    }
  }
  to_start_.push_back(&waiting);
  lock.unlock();
  to_start_changed_.notify_all();
  curl_multi_wakeup(multi_);
  lock.lock();
  finished_.wait(lock, [&] { return waiting.done; });
  return waiting.result;
}

void Transfers::drive() {
  int running = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Nothing to do wakes nothing: no timer runs while the client is idle.
      to_start_changed_.wait(lock, [&] { return stopping_ || !to_start_.empty() || running > 0; });
      // Every transfer is waited for by its caller, so none runs when the client goes.
      if (stopping_) {
        return;
      }
      for (Waiting* waiting : to_start_) {
        if (curl_multi_add_handle(multi_, waiting->easy) != CURLM_OK) {
          waiting->result = CURLE_FAILED_INIT;
          waiting->done = true;
        }
      }
      to_start_.clear();
    }
    finished_.notify_all();
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      Waiting* waiting = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &waiting);
      const CURLcode result = message->data.result;
      curl_multi_remove_handle(multi_, message->easy_handle);
      const std::lock_guard lock(mutex_);
      waiting->result = result;
      waiting->done = true;
    }
    finished_.notify_all();
    if (running > 0) {
      // Wakes for data, for a new transfer, and at least once a second for the wait limits.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }
}

}  // namespace carrowind
