// Where the launcher finds the system's certificate authorities: Debian's libcurl and OpenSSL,
// which the Linux package carries, look only where Debian keeps them.
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

TEST(SystemCaBundle, FirstOfTheDistributionsPlaces) {
  testing::TempDir root;
  EXPECT_FALSE(system_ca_bundle(root.path()).has_value());
  for (const char* place : {"etc/ssl/cert.pem", "etc/ssl/ca-bundle.pem", "etc/pki/tls/certs/ca-bundle.crt",
                            "etc/ssl/certs/ca-certificates.crt"}) {
    testing::write_text(root.path() / place, "certificates");
    EXPECT_EQ(system_ca_bundle(root.path()), root.path() / place);
  }
  // A folder of that name is no bundle.
  testing::TempDir other;
  std::filesystem::create_directories(other.path() / "etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(system_ca_bundle(other.path()).has_value());
}

}  // namespace
}  // namespace carrowind
