// A certificate whose revocation list cannot be fetched (the test authority names one at an
// address nothing answers, as a company firewall makes of a real one): Windows' TLS refuses it
// when asked to check strictly; the launcher accepts it, as browsers and curl's own tool do.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

// Whether a request that checks revocation strictly fails here; the result of libcurl.
CURLcode strict_request(const std::string& url, const std::filesystem::path& ca_file) {
  CURL* curl = curl_easy_init();
  const std::string ca = ca_file.string();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

TEST(WindowsRevocation, ACertificateWhoseRevocationCannotBeCheckedIsAccepted) {
  testing::NginxServer server;
  testing::write_text(server.root() / "hello.txt", "hello");
  const std::string url = server.https_url("/hello.txt");
  if (strict_request(url, server.ca_file()) == CURLE_OK) {
    GTEST_SKIP() << "this system does not check certificate revocation (Wine's TLS does not), so it cannot "
                    "refuse what it could not check";
  }
  HttpClientOptions options = default_http_client_options();
  options.ca_file = server.ca_file();
  HttpClient http(options);
  EXPECT_EQ(http.get(url, std::chrono::seconds(10), 1024), "hello");
}

}  // namespace
}  // namespace carrowind
