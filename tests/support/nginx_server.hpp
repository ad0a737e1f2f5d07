// A real nginx serving a folder on free loopback ports, over plain HTTP and over TLS with a
// certificate authority made for the test. /redirect-to-http/<path> and /redirect-to-https/<path>
// redirect to <path> on the other listener. It runs as a child of the test process and stops
// with it, also when the test dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace carrowind::testing {

// A certificate authority and a server certificate for 127.0.0.1 and localhost.
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& folder);
  std::filesystem::path ca_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The folder it serves.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& ca_file() const { return certificates_.ca_file; }
  std::string http_url(const std::string& path = "/") const;
  std::string https_url(const std::string& path = "/") const;

 private:
  TempDir prefix_;
  std::filesystem::path root_;
  TestCertificates certificates_;
  int http_port_ = 0;
  int https_port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port that was free a moment ago.
int free_port();

// Waits, with a deadline, until something accepts connections on the port.
bool wait_for_port(int port, int timeout_ms);

}  // namespace carrowind::testing
