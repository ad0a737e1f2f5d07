#include "net/document_sessions.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace carrowind {
namespace {

// The TLS sessions of document requests, kept for the whole process and shared by its clients:
// the periodic check makes a client of its own every quarter of an hour, and resuming the last
// check's session (where the host still keeps it) spares the host's certificate and most of the
// bytes an unchanged check costs. Files do not share it: their connections speak HTTP/2, which
// this libcurl closes without TLS's closing message, and OpenSSL then stops offering the session
// of such a connection, spoiling the one that was kept.
class DocumentSessions {
 public:
  DocumentSessions() : share_(curl_share_init()) {
    if (share_ == nullptr) {
      return;
    }
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(
        share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
          static_cast<DocumentSessions*>(user)->mutex(data).lock();
        });
    curl_share_setopt(
        share_, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void* user) { static_cast<DocumentSessions*>(user)->mutex(data).unlock(); });
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~DocumentSessions() { curl_share_cleanup(share_); }
  DocumentSessions(const DocumentSessions&) = delete;
  DocumentSessions& operator=(const DocumentSessions&) = delete;

  // Nothing where libcurl could not make one: each client then keeps its own sessions.
  CURLSH* share() const { return share_; }

 private:
  std::mutex& mutex(curl_lock_data data) {
    return mutexes_[std::min(static_cast<std::size_t>(data), mutexes_.size() - 1)];
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  CURLSH* share_;
};

}  // namespace

CURLSH* document_sessions() {
  static DocumentSessions sessions;
  return sessions.share();
}

}  // namespace carrowind
