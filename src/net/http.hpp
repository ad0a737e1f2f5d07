// The launcher's one HTTP client, on libcurl. Blocking calls, usable from several threads at
// once: their requests run side by side, and the client keeps its connections alive between them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"

namespace carrowind {

class Transfers;

// The server answered with a status from 400 to 599; its body can still be read.
class HttpStatusError : public RuntimeError {
 public:
  HttpStatusError(const std::string& message, long status_code, std::string response_body)
      : RuntimeError(message), status(status_code), body(std::move(response_body)) {}
  long status;
  std::string body;
};

// No answer: connection, TLS, protocol, redirect or time-out failures.
class HttpTransportError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

struct HttpResponseHead {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct HttpClientOptions {
  // Certificate authorities to trust instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
};

// The options of the shipped launcher: the system's trust store, unless the build names a
// certificate file (a build made for a local test host does).
HttpClientOptions default_http_client_options();

// The file in which this Linux distribution keeps its certificate authorities, under `root`, or
// nothing. The launcher's package carries Debian's libcurl and OpenSSL, which look where Debian
// keeps it; Fedora, openSUSE and others keep it elsewhere.
std::optional<std::filesystem::path> system_ca_bundle(const std::filesystem::path& root = "/");

// A time limit for connecting and for each wait for data, not for a whole transfer.
using HttpTimeLimit = std::chrono::milliseconds;

// What a host said of a document it served, to ask it next time whether the document changed.
struct DocumentValidators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

struct DocumentAnswer {
  bool not_modified = false;  // 304: the host's copy is the one validated; no body
  std::string body;
  DocumentValidators validators;
  bool compressed = false;  // the host sent it compressed
};

// How a request to object storage is signed: AWS Signature Version 4, which libcurl computes.
struct AwsSignature {
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
};

// A request of any method, as the publisher sends them to object storage. The body is `body`, or
// with `read_body` the `body_size` bytes it gives piece by piece (it fills the buffer it is handed
// and says how much it wrote). Redirects are not followed: a signed request is signed for its host.
struct HttpRequest {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value" each
  std::string body;
  std::int64_t body_size = 0;
  std::function<std::size_t(char* buffer, std::size_t room)> read_body;
  std::optional<AwsSignature> aws;
};

struct HttpReply {
  HttpResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = default_http_client_options());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The whole body of a GET. A body of more than `max_body` bytes throws HttpTransportError as
  // soon as it passes that size, so that a host cannot fill the launcher's memory.
  std::string get(const std::string& url, HttpTimeLimit limit, std::size_t max_body);

  // A GET of a document (a manifest), which may come compressed and is handed on decoded, with
  // `max_body` bounding the decoded bytes. With validators, asked for only if it changed since.
  // Over HTTP/1.1, resuming a TLS session of an earlier client of this process where the host
  // still knows it: the periodic check of an unchanged release costs little more than its two
  // requests.
  DocumentAnswer get_document(const std::string& url, HttpTimeLimit limit, std::size_t max_body,
                              const DocumentValidators& since = {});
  // The same with the body handed to `on_piece` as it arrives, decoded, rather than kept.
  DocumentAnswer get_document(const std::string& url, HttpTimeLimit limit, std::size_t max_body,
                              const DocumentValidators& since, const std::function<void(std::string_view)>& on_piece);

  // A streamed GET: `on_head` sees the final response's status and headers once, before any of
  // the body; `on_piece` then receives the body in pieces of at most 256 KiB. A status from
  // 400 to 599 throws HttpStatusError before either is called. A whole body may come compressed
  // where the host can serve it so, and is handed on decoded (`on_head`'s Content-Length is then
  // the host's count). A non-empty `range` ("1000-", "0-99,200-299") asks for those bytes only,
  // never compressed, as a range of a compressed body would not be ranges of the file; a host may
  // still send the whole body (status 200), which `on_head` tells apart.
  void get_stream(const std::string& url, HttpTimeLimit limit,
                  const std::function<void(const HttpResponseHead&)>& on_head,
                  const std::function<void(std::string_view)>& on_piece, const std::string& range = {});

  // POST of a JSON document, its members in the document's order, or of form fields; the
  // whole response body, at most `max_body` bytes as for get().
  std::string post_json(const std::string& url, const nlohmann::ordered_json& body, HttpTimeLimit limit,
                        std::size_t max_body);
  std::string post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                        HttpTimeLimit limit, std::size_t max_body);

  // Sends `request` and gives the answer, its body at most `max_body` bytes as for get(). A status
  // from 400 to 599 throws HttpStatusError with the answer's body.
  HttpReply send(const std::string& url, const HttpRequest& request, HttpTimeLimit limit, std::size_t max_body);

 private:
  struct Request;
  void perform(Request& request);
  // Sets the method and body of a request made by send().
  static void set_method(Request& request);
  // An easy handle no request uses now, made when none is left; given back after each request,
  // so that it keeps what it learnt of the host (TLS sessions). Documents have handles of their
  // own: this libcurl loses a handle's own TLS sessions when it is given a shared cache.
  void* idle_handle(bool document);
  void give_back(void* handle, bool document);
  // Performs the request and returns its body, refusing one of more than `max_body` bytes; with
  // `on_piece`, hands the body on instead.
  std::string perform_collecting(Request& request, std::size_t max_body,
                                 const std::function<void(std::string_view)>* on_piece = nullptr);

  HttpClientOptions options_;
  std::mutex idle_mutex_;
  std::vector<void*> idle_;
  std::vector<void*> idle_documents_;
  std::unique_ptr<Transfers> transfers_;
  // Documents travel apart from everything else (see get_document).
  std::unique_ptr<Transfers> documents_;
};

// The URL as it may appear in a message: without user information, query or fragment, where
// keys and tokens travel.
std::string url_for_messages(const std::string& url);

}  // namespace carrowind
