// A bucket of object storage that speaks the S3 API (Amazon S3, Cloudflare R2, Backblaze B2,
// Google Cloud Storage, MinIO, Ceph): the requests the publisher makes, signed with AWS Signature
// Version 4 by libcurl, with the endpoint and credentials every S3 tool reads from the
// environment. No message names a credential or a signed URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "net/http.hpp"

namespace carrowind::publish {

// Where in object storage a site lies: s3://BUCKET[/PREFIX].
struct BucketLocation {
  std::string bucket;
  std::string prefix;  // without slashes at either end; empty for the bucket's root

  // "s3://bucket/prefix", for messages.
  std::string text() const;
};

// The location `site` names when it is an s3:// address; nothing for anything else (a folder).
// Throws std::invalid_argument for an s3:// address without a valid bucket name.
std::optional<BucketLocation> bucket_location(const std::string& site);

// How the service is reached: its endpoint and the signing of each request.
struct BucketAccess {
  std::string endpoint;  // scheme and host, as AWS_ENDPOINT_URL gives it, without a path
  // Path-style addressing (endpoint/bucket/key), for an endpoint that is given; else the bucket is
  // the host's first label, as Amazon's own endpoints want.
  bool path_style = true;
  AwsSignature signature;
  std::optional<std::string> session_token;
};

// Reads the AWS_ENDPOINT_URL (Amazon's own endpoint for AWS_REGION or AWS_DEFAULT_REGION when it
// is unset), AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN that `variable`
// gives. A plain http:// endpoint is taken only on a loopback address, so that no secret crosses
// a network in the clear. Throws DataError naming what is missing or refused.
BucketAccess bucket_access(const std::string& bucket,
                           const std::function<std::optional<std::string>(const char* name)>& variable);

// The service refused a request: its own code ("AccessDenied", "NoSuchBucket",
// "SignatureDoesNotMatch", "RequestTimeTooSkewed", ...) and message, with the bucket and key.
class BucketError : public RuntimeError {
 public:
  BucketError(const std::string& message, std::string service_code, long http_status)
      : RuntimeError(message), code(std::move(service_code)), status(http_status) {}
  std::string code;
  long status;
  // Whether the same request may succeed when sent again (a server's hiccup, throttling).
  bool worth_retrying() const;
};

// What an object carries besides its bytes.
struct ObjectHeaders {
  std::string cache_control;
  std::string content_type;
  std::string sha256;  // the bytes' SHA-256, kept as the object's metadata
};

struct ObjectHead {
  std::int64_t size = 0;
  std::optional<std::string> sha256;  // the metadata publishing left on it
};

struct PartUpload {
  std::string key;
  std::string upload_id;
};

// Bytes of a local file: `length` from `offset`.
struct FileBytes {
  std::filesystem::path file;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class Bucket {
 public:
  Bucket(BucketLocation location, BucketAccess access, HttpClient& http);

  const BucketLocation& location() const { return location_; }

  // Keys are relative to the location's prefix. `sent` hears of the bytes of an upload as they
  // go. Every call throws BucketError for a refusal and HttpTransportError when the service
  // cannot be reached.
  std::optional<ObjectHead> head(const std::string& key);
  std::optional<std::string> get(const std::string& key, std::size_t max_bytes);
  void put(const std::string& key, const std::string& bytes, const ObjectHeaders& headers);
  void put(const std::string& key, const FileBytes& bytes, const ObjectHeaders& headers,
           const std::function<void(std::int64_t)>& sent = {});
  // A copy of `source` made inside the bucket (up to 5 GiB), with `headers` instead of its own.
  void copy(const std::string& key, const std::string& source, const ObjectHeaders& headers);
  // Every key under `folder` ("game/releases/1.0/linux/"), in pages of the service's size.
  std::vector<std::string> list(const std::string& folder);

  // Multipart uploads: started, each part sent (its ETag returned), completed or aborted.
  std::string start_upload(const std::string& key, const ObjectHeaders& headers);
  std::string upload_part(const std::string& key, const std::string& upload_id, int part, const FileBytes& bytes,
                          const std::function<void(std::int64_t)>& sent = {});
  void complete_upload(const std::string& key, const std::string& upload_id, const std::vector<std::string>& etags);
  void abort_upload(const std::string& key, const std::string& upload_id);
  // The uploads started under `folder` and neither completed nor aborted.
  std::vector<PartUpload> unfinished_uploads(const std::string& folder);

 private:
  std::string full_key(const std::string& key) const;
  std::string url(const std::string& full_key, const std::string& query = {}) const;
  // Sends `request` for `key`, signed, and turns a refusal into a BucketError.
  HttpReply send(const std::string& key, const std::string& query, HttpRequest request, std::size_t max_body = 1 << 20);

  BucketLocation location_;
  BucketAccess access_;
  HttpClient& http_;
};

// The text of each `element` in `xml`, entities decoded: what the service's answers hold (codes,
// messages, keys, upload ids). They are flat, machine-written documents; nothing else is read.
std::vector<std::string> xml_texts(std::string_view xml, std::string_view element);

}  // namespace carrowind::publish
