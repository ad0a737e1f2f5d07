// Where the launcher finds the certificate authorities it trusts.
#include "base/paths.hpp"
#include "net/http.hpp"
#include "os/system.hpp"
#include "build_settings.hpp"

namespace carrowind {

HttpClientOptions default_http_client_options() {
  HttpClientOptions options;
  if (!build::TRUSTED_CA_FILE.empty()) {
    options.ca_file = path_from_utf8(build::TRUSTED_CA_FILE);
  }
  // Windows and macOS keep their authorities in a store of their own that the TLS library asks.
  else if (current_platform() == Platform::other) {
    options.ca_file = system_ca_bundle();
  }
  return options;
}

std::optional<std::filesystem::path> system_ca_bundle(const std::filesystem::path& root) {
  // Debian, Ubuntu, Arch, SteamOS, Gentoo; Fedora and RHEL (two places); openSUSE; Alpine.
  for (const char* candidate :
       {"etc/ssl/certs/ca-certificates.crt", "etc/pki/tls/certs/ca-bundle.crt",
        "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "etc/ssl/ca-bundle.pem", "etc/ssl/cert.pem"}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(root / candidate, error)) {
      return root / candidate;
    }
  }
  return std::nullopt;
}

}  // namespace carrowind
