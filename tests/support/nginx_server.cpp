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

// A certificate authority and a server certificate for 127.0.0.1 and localhost, and an
// unrelated authority.
struct TestCertificates {
  explicit TestCertificates(const std::filesystem::path& folder);
  std::filesystem::path ca_file;
  std::filesystem::path unrelated_ca_file;
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};

TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : ca_file(folder / "ca.pem"),
      unrelated_ca_file(folder / "unrelated-ca.pem"),
      certificate_file(folder / "server.pem"),
      key_file(folder / "server.key") {
  std::filesystem::create_directories(folder);
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  write_text(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "'/CN=Carrowind Test CA' -keyout " + quoted(ca_key) + " -out " + quoted(ca_file));
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "'/CN=Unrelated Test CA' -keyout " + quoted(folder / "unrelated-ca.key") + " -out " + quoted(unrelated_ca_file));
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " +
      quoted(key_file) + " -out " + quoted(request));
  run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(ca_file) + " -CAkey " + quoted(ca_key) +
      " -CAcreateserial -days 2 -extfile " + quoted(extensions) + " -out " + quoted(certificate_file));
}

}  // namespace

NginxServer::NginxServer() : prefix_(std::make_unique<TempDir>()), root_(prefix_->path() / "root") {
  const TestCertificates certificates(prefix_->path() / "tls");
  ca_file_ = certificates.ca_file;
  unrelated_ca_file_ = certificates.unrelated_ca_file;
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(prefix_->path() / "logs");
  http_port_ = free_port();
  https_port_ = free_port();
  const auto config = prefix_->path() / "nginx.conf";
  const std::string user = ::geteuid() == 0 ? "user root;\n" : "";
  write_text(config, user +
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " + (prefix_->path() / "nginx.pid").string() + ";\n"
      "error_log " + (prefix_->path() / "logs" / "error.log").string() + ";\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  access_log off;\n"
      "  sendfile on;\n"
      "  keepalive_requests 100000;\n"
      "  client_body_temp_path " + (prefix_->path() / "tmp").string() + ";\n"
      "  default_type application/octet-stream;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(http_port_) + ";\n"
      "    listen 127.0.0.1:" + std::to_string(https_port_) + " ssl;\n"
      "    ssl_certificate " + certificates.certificate_file.string() + ";\n"
      "    ssl_certificate_key " + certificates.key_file.string() + ";\n"
      "    root " + root_.string() + ";\n"
      "    location /redirect-to-http/ {\n"
      "      rewrite ^/redirect-to-http/(.*)$ http://127.0.0.1:" + std::to_string(http_port_) + "/$1 redirect;\n"
      "    }\n"
      "    location /redirect-to-https/ {\n"
      "      rewrite ^/redirect-to-https/(.*)$ https://127.0.0.1:" + std::to_string(https_port_) + "/$1 redirect;\n"
      "    }\n"
      "  }\n"
      "}\n");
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
