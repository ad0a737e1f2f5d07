// The Windows side of NginxServer: a fresh folder on the nginx that the test command started
// (tests/support/with-nginx), which names it in the environment.
#include "support/nginx_server.hpp"

#include <cstdlib>
#include <stdexcept>

namespace carrowind::testing {
namespace {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the test under tests/support/with-nginx");
  }
  return value;
}

}  // namespace

struct NginxServer::Process {};

NginxServer::NginxServer()
    : ca_file_(setting("CARROWIND_TEST_NGINX_CA")), unrelated_ca_file_(setting("CARROWIND_TEST_NGINX_UNRELATED_CA")) {
  http_port_ = std::stoi(setting("CARROWIND_TEST_NGINX_HTTP_PORT"));
  https_port_ = std::stoi(setting("CARROWIND_TEST_NGINX_HTTPS_PORT"));
  // The certificate names both; Schannel checks a given authority's certificate by host name only.
  https_host_ = "localhost";
  const std::filesystem::path shared_root(setting("CARROWIND_TEST_NGINX_ROOT"));
  for (int attempt = 0; root_.empty(); ++attempt) {
    const std::string name = "s" + std::to_string(std::rand()) + std::to_string(attempt);
    if (std::filesystem::create_directory(shared_root / name)) {
      root_ = shared_root / name;
      url_folder_ = "/" + name;
    }
  }
}

NginxServer::~NginxServer() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace carrowind::testing
