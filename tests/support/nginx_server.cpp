#include "support/nginx_server.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/server_process.hpp"

namespace carrowind::testing {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The configuration and the authority are written by the same script as the test command's,
// the benchmark's and the demo's nginx.
const std::string NGINX_SITE = quoted(std::filesystem::path(CARROWIND_TEST_SUPPORT_DIR) / "nginx-site");

}  // namespace

struct NginxServer::Process : ServerProcess {
  using ServerProcess::ServerProcess;
};

NginxServer::NginxServer()
    : prefix_(std::make_unique<TempDir>()),
      root_(prefix_->path() / "root"),
      access_log_(prefix_->path() / "logs" / "requests.log") {
  const std::filesystem::path tls = prefix_->path() / "tls";
  run(NGINX_SITE + " authority " + quoted(tls));
  ca_file_ = tls / "ca.pem";
  unrelated_ca_file_ = tls / "unrelated-ca.pem";
  std::filesystem::create_directories(root_);
  const std::filesystem::path servers = prefix_->path() / "servers.conf";
  const std::filesystem::path pid_file = prefix_->path() / "nginx.pid";
  const std::filesystem::path error_log = prefix_->path() / "logs" / "error.log";
  start_on_free_ports([&] {
    http_port_ = free_port();
    do {
      https_port_ = free_port();
    } while (https_port_ == http_port_);
    write_text(servers,
               "  log_format requests '$server_protocol $connection $ssl_session_reused $request_uri';\n"
               "  server {\n"
               "    listen 127.0.0.1:" +
                   std::to_string(http_port_) +
                   ";\n"
                   "    listen 127.0.0.1:" +
                   std::to_string(https_port_) +
                   " ssl http2;\n"
                   "    access_log " +
                   access_log_->string() +
                   " requests;\n"
                   "    root " +
                   root_.string() + ";\n");
    run("{ { " + NGINX_SITE + " redirects http://127.0.0.1:" + std::to_string(http_port_) +
        " https://127.0.0.1:" + std::to_string(https_port_) + " && echo '  }'; } >>" + quoted(servers) + "; }");
    run(NGINX_SITE + " config " + quoted(prefix_->path()) + " " + quoted(servers) + " " + quoted(tls));
    std::filesystem::remove(error_log);
    // One nginx process; it writes its pid file once it holds both ports.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"nginx", "-p", prefix_->path().string() + "/", "-c",
                                 (prefix_->path() / "nginx.conf").string(), "-g", "daemon off;"},
        prefix_->path().string());
    if (process_->wait_until([&] { return std::filesystem::exists(pid_file); }, std::chrono::seconds(10))) {
      return true;
    }
    const std::string log = read_text(error_log);
    if (log.find("Address already in use") != std::string::npos) {
      return false;
    }
    throw std::runtime_error("nginx did not start: " + log);
  });
}

NginxServer::~NginxServer() = default;

}  // namespace carrowind::testing
