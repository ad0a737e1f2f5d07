#include "support/nginx_server.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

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

NginxServer::NginxServer() : prefix_(std::make_unique<TempDir>()), root_(prefix_->path() / "root") {
  const std::filesystem::path tls = prefix_->path() / "tls";
  run(NGINX_SITE + " authority " + quoted(tls));
  ca_file_ = tls / "ca.pem";
  unrelated_ca_file_ = tls / "unrelated-ca.pem";
  std::filesystem::create_directories(root_);
  http_port_ = free_port();
  https_port_ = free_port();
  const std::filesystem::path servers = prefix_->path() / "servers.conf";
  write_text(servers,
             "  server {\n"
             "    listen 127.0.0.1:" +
                 std::to_string(http_port_) +
                 ";\n"
                 "    listen 127.0.0.1:" +
                 std::to_string(https_port_) +
                 " ssl;\n"
                 "    root " +
                 root_.string() + ";\n");
  run("{ { " + NGINX_SITE + " redirects http://127.0.0.1:" + std::to_string(http_port_) +
      " https://127.0.0.1:" + std::to_string(https_port_) + " && echo '  }'; } >>" + quoted(servers) + "; }");
  run(NGINX_SITE + " config " + quoted(prefix_->path()) + " " + quoted(servers) + " " + quoted(tls));
  const std::filesystem::path config = prefix_->path() / "nginx.conf";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // A single nginx process that goes when the test goes, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(1);
    }
    const std::string prefix = prefix_->path().string() + "/";
    ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", config.c_str(), "-g", "daemon off;",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = child;
  if (!wait_for_port(http_port_, 10000) || !wait_for_port(https_port_, 10000)) {
    throw std::runtime_error("nginx did not start: " + read_text(prefix_->path() / "logs" / "error.log"));
  }
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
}

}  // namespace carrowind::testing
