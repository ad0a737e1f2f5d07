// The real S3 server tests/support/with-object-store runs beside a test program, and its two
// users: the one who owns the test's buckets, and another.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "files/sha256.hpp"
#include "net/http.hpp"

namespace carrowind::testing {

struct ObjectStoreUser {
  std::string key_id;
  std::string secret;
};

class ObjectStore {
 public:
  // Nothing when the program runs without the server.
  static std::optional<ObjectStore> from_environment() {
    const auto variable = [](const char* name) -> std::string {
      const char* value = std::getenv(name);
      return value != nullptr ? value : "";
    };
    ObjectStore store;
    store.endpoint = variable("CARROWIND_TEST_S3_ENDPOINT");
    store.owner = {variable("CARROWIND_TEST_S3_KEY_ID"), variable("CARROWIND_TEST_S3_SECRET")};
    store.other = {variable("CARROWIND_TEST_S3_OTHER_KEY_ID"), variable("CARROWIND_TEST_S3_OTHER_SECRET")};
    if (store.endpoint.empty() || store.owner.key_id.empty()) {
      return std::nullopt;
    }
    return store;
  }

  // The environment a publisher reads to reach the server as `user`.
  std::function<std::optional<std::string>(const char*)> variables(const ObjectStoreUser& user) const {
    return [this, user](const char* name) -> std::optional<std::string> {
      const std::string wanted = name;
      if (wanted == "AWS_ENDPOINT_URL") {
        return endpoint;
      }
      if (wanted == "AWS_ACCESS_KEY_ID") {
        return user.key_id;
      }
      if (wanted == "AWS_SECRET_ACCESS_KEY") {
        return user.secret;
      }
      return std::nullopt;
    };
  }

  // A bucket of the owner's whose objects anyone may read, as a CDN's origin is; `denied_puts`
  // names keys the owner may not put (policy statements of their own).
  void create_public_bucket(HttpClient& http, const std::string& name) const {
    send(http, "PUT", "/" + name, "", "");
    allow_reads(http, name, "");
  }

  // The bucket's policy: anyone reads; and `extra` (statements, each followed by a comma) more.
  void allow_reads(HttpClient& http, const std::string& name, const std::string& extra) const {
    send(http, "PUT", "/" + name, "policy=",
         R"({"Version": "2012-10-17", "Statement": [)" + extra +
             R"({"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject", "Resource": "arn:aws:s3:::)" + name +
             R"(/*"}]})");
  }

  // A statement that refuses the owner's puts of `key` in bucket `name`.
  static std::string denied_put(const std::string& name, const std::string& key) {
    return R"({"Effect": "Deny", "Principal": "*", "Action": "s3:PutObject", "Resource": "arn:aws:s3:::)" + name + "/" +
           key + R"("},)";
  }

  std::string endpoint;
  ObjectStoreUser owner;
  ObjectStoreUser other;

 private:
  void send(HttpClient& http, const std::string& method, const std::string& path, const std::string& query,
            const std::string& body) const {
    HttpRequest request;
    request.method = method;
    request.body = body;
    request.headers.push_back("x-amz-content-sha256: " + sha256_hex(body));
    request.aws = AwsSignature{"us-east-1", owner.key_id, owner.secret};
    http.send(endpoint + path + (query.empty() ? "" : "?" + query), request, std::chrono::seconds(30), 1 << 20);
  }
};

}  // namespace carrowind::testing
