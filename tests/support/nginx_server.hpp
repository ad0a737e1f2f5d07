// A real nginx serving a folder on free loopback ports, over plain HTTP and over TLS with a
// certificate authority made for the test. /redirect-to-http/<path> and /redirect-to-https/<path>
// redirect to <path> on the other listener. On Linux it runs as a child of the test process and
// stops with it, also when the test dies. A Windows test program under Wine cannot start a Linux
// program, so there the test command starts one nginx (tests/support/with-nginx) and each server
// of a test is a fresh folder of its own on it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::testing {

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The folder it serves.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Where the requests it served are logged, a line each: protocol, connection number, "r" where
  // the connection resumed a TLS session ("." where not), URI. Only
  // a server of the test's own has one (not under Wine).
  const std::optional<std::filesystem::path>& access_log() const { return access_log_; }
  // An authority the server's certificate is not from.
  const std::filesystem::path& unrelated_ca_file() const { return unrelated_ca_file_; }
  std::string http_url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + url_folder_ + path;
  }
  std::string https_url(const std::string& path = "/") const {
    return "https://" + https_host_ + ":" + std::to_string(https_port_) + url_folder_ + path;
  }

 private:
  std::unique_ptr<TempDir> prefix_;
  std::filesystem::path root_;
  std::filesystem::path ca_file_;
  std::filesystem::path unrelated_ca_file_;
  std::optional<std::filesystem::path> access_log_;
  // The host name the certificate is checked against, and the folder of this server in URLs.
  std::string https_host_ = "127.0.0.1";
  std::string url_folder_;
  int http_port_ = 0;
  int https_port_ = 0;
  // The nginx process of the test on Linux; nothing under Wine, where the test command's serves.
  struct Process;
  std::unique_ptr<Process> process_;
};

}  // namespace carrowind::testing
