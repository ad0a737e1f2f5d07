#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/text.hpp"
#include "base/url.hpp"
#include "net/document_sessions.hpp"
#include "net/transfers.hpp"

namespace carrowind {
namespace {

constexpr long MAX_PIECE = 262144;
constexpr long MAX_REDIRECTS = 30;
// What an error response may hold in memory for its reader.
constexpr std::size_t MAX_ERROR_BODY = 1 << 20;

// "64 MiB", or the bytes where the size is no whole number of MiB.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t MiB = 1 << 20;
  return bytes % MiB == 0 ? std::to_string(bytes / MiB) + " MiB" : std::to_string(bytes) + " bytes";
}

CURL* easy(void* handle) { return static_cast<CURL*>(handle); }

// HTTP's own white space around a header line: spaces, tabs and the line's end, not the Unicode
// white space trim() also drops.
std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

struct HttpClient::Request {
  Request(std::string_view request_url, HttpTimeLimit time_limit)
      : url(url_for_request(request_url)), limit(time_limit) {}

  std::string url;
  HttpTimeLimit limit;
  const std::function<void(const HttpResponseHead&)>* on_head = nullptr;
  const std::function<void(std::string_view)>* on_piece = nullptr;
  std::optional<std::string> post_body;
  std::string content_type;
  std::string range;
  std::vector<std::string> headers;   // "Name: value" each
  bool decoded = false;               // the answer may come compressed and is handed on decoded
  bool document = false;              // a manifest: over HTTP/1.1, resuming the process's TLS sessions
  const HttpRequest* sent = nullptr;  // a request of its own method, headers and body (see send)
  std::size_t body_offset = 0;        // how much of sent->body has gone

  HttpResponseHead head;
  std::string reason;
  bool head_delivered = false;
  bool failed_status = false;
  std::string error_body;
  std::exception_ptr callback_error;
  CURL* curl = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_data = started;
  bool stalled = false;
  bool redirecting = false;
  std::optional<std::string> refused_redirect;

  void received_data() { last_data = std::chrono::steady_clock::now(); }

  // Whether a redirect to `location` leaves HTTPS for plain HTTP, where anyone on the way could
  // read the request and change the answer. Every hop is checked, before it is followed.
  bool downgrades(std::string_view location) {
    char* current = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
    const std::string from = current != nullptr ? ascii_lower(std::string_view(current).substr(0, 8)) : std::string();
    const std::string target = resolve_url(current != nullptr ? current : "", location);
    if (from != "https://" || !ascii_lower(target).starts_with("http:")) {
      return false;
    }
    refused_redirect = target;
    return true;
  }

  // The wait for data counts from the last bytes received, or from the moment the connection
  // stood when nothing came yet. A reused connection reports no connect time; its wait counts
  // from the start of the request. A connection still being made is timed by the connect limit,
  // which is the same length.
  bool waited_too_long() {
    curl_off_t connect_us = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us);
    const auto connected = started + std::chrono::microseconds(connect_us);
    const auto idle_since = std::max(last_data, connected);
    stalled = std::chrono::steady_clock::now() - idle_since > limit;
    return stalled;
  }

  // Called before the first piece of a body, and once more at the end for an empty body.
  bool deliver_head() {
    if (head_delivered) {
      return !failed_status;
    }
    head_delivered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    failed_status = head.status >= 400 && head.status <= 599;
    if (!failed_status && on_head != nullptr) {
      (*on_head)(head);
    }
    return !failed_status;
  }
};

void HttpClient::set_method(Request& request) {
  CURL* curl = request.curl;
  const HttpRequest& sent = *request.sent;
  if (sent.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (sent.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    const std::int64_t body_size = sent.read_body ? sent.body_size : static_cast<std::int64_t>(sent.body.size());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(
        curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
          auto& r = *static_cast<Request*>(user);
          const std::size_t room = size * count;
          try {
            if (r.sent->read_body) {
              return r.sent->read_body(buffer, room);
            }
            const std::size_t piece = std::min(room, r.sent->body.size() - r.body_offset);
            std::copy_n(r.sent->body.data() + r.body_offset, piece, buffer);
            r.body_offset += piece;
            return piece;
          } catch (...) {
            r.callback_error = std::current_exception();
            return CURL_READFUNC_ABORT;
          }
        });
    curl_easy_setopt(curl, CURLOPT_READDATA, &request);
  } else if (sent.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.body.size()));
  } else if (sent.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, sent.method.c_str());
  }
}

std::optional<std::string> HttpResponseHead::header(std::string_view lower_case_name) const {
  const auto found = headers.find(std::string(lower_case_name));
  if (found == headers.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::string url_for_messages(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string result = "the requested URL";
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
      curl_url_set(parsed, part, nullptr, 0);
    }
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      result = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(parsed);
  return result;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  transfers_ = std::make_unique<Transfers>();
  documents_ = std::make_unique<Transfers>();
}

HttpClient::~HttpClient() {
  transfers_.reset();
  documents_.reset();
  for (const std::vector<void*>* idle : {&idle_, &idle_documents_}) {
    for (void* handle : *idle) {
      curl_easy_cleanup(easy(handle));
    }
  }
}

void* HttpClient::idle_handle(bool document) {
  {
    const std::lock_guard lock(idle_mutex_);
    std::vector<void*>& idle = document ? idle_documents_ : idle_;
    if (!idle.empty()) {
      void* handle = idle.back();
      idle.pop_back();
      return handle;
    }
  }
  void* handle = curl_easy_init();
  if (handle == nullptr) {
    throw HttpTransportError("The HTTP client could not be started");
  }
  return handle;
}

void HttpClient::give_back(void* handle, bool document) {
  const std::lock_guard lock(idle_mutex_);
  (document ? idle_documents_ : idle_).push_back(handle);
}

void HttpClient::perform(Request& request) {
  void* const handle = idle_handle(request.document);
  const struct GiveBack {
    HttpClient& client;
    void* handle;
    bool document;
    ~GiveBack() { client.give_back(handle, document); }
  } give_back_when_done{*this, handle, request.document};
  CURL* curl = easy(handle);
  request.curl = curl;
  // Options of an earlier request must not leak into this one; live connections are kept.
  curl_easy_reset(curl);
  char error_text[CURL_ERROR_SIZE] = {};
  const long limit_ms = static_cast<long>(request.limit.count());
  const long limit_s = std::max(1L, (limit_ms + 999) / 1000);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on HTTPS stays there; the header check below names the refused hop.
  const bool secure = ascii_lower(std::string_view(request.url).substr(0, 8)) == "https://";
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Requests started together wait for the first TLS connection to a host, whose handshake says
  // whether it speaks HTTP/2, rather than each opening one, so that they share it when it does.
  // Plain HTTP is HTTP/1.1 here, which only an answer would confirm: a connection each at once.
  // Documents come one at a time over HTTP/1.1 connections of their own (see DocumentSessions),
  // which a handle of their own drives: one multi handle mixing HTTP/1.1 and HTTP/2 requests to
  // one host handed an HTTP/1.1 answer to an HTTP/2 request.
  curl_easy_setopt(curl, CURLOPT_PIPEWAIT, secure && !request.document ? 1L : 0L);
  if (request.document) {
    curl_easy_setopt(curl, CURLOPT_SHARE, document_sessions());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.sent == nullptr ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  // libcurl's own low-speed check averages over several seconds; a stall is timed here instead,
  // from the last bytes received. libcurl calls this at least once a second.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<Request*>(user)->waited_too_long() ? 1 : 0;
      });
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, MAX_PIECE);
  // The body's type is part of the request; Expect is switched off so small posts go in one round.
  struct curl_slist* headers = nullptr;
  if (request.post_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
    headers = curl_slist_append(headers, "Expect:");
  }
  for (const std::string& header : request.headers) {
    headers = curl_slist_append(headers, header.c_str());
  }
  std::string aws_provider;
  if (const HttpRequest* sent = request.sent) {
    set_method(request);
    for (const std::string& header : sent->headers) {
      headers = curl_slist_append(headers, header.c_str());
    }
    if (sent->aws) {
      aws_provider = "aws:amz:" + sent->aws->region + ":s3";
      curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, aws_provider.c_str());
      curl_easy_setopt(curl, CURLOPT_USERNAME, sent->aws->access_key_id.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, sent->aws->secret_access_key.c_str());
    }
  }
  if (headers != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  if (request.decoded) {
    // Every encoding this libcurl decodes; limits apply to the decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  if (!request.range.empty()) {
    curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
  }
  // Windows' TLS checks each certificate's revocation and fails where the revocation servers
  // cannot be reached (company firewalls, antivirus that inspects TLS); as browsers and curl's
  // own tool do, a revocation it cannot check passes, a revoked certificate does not. Other TLS
  // libraries ignore the option.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (options_.ca_file) {
    const std::string ca = options_.ca_file->string();
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  }

  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto& r = *static_cast<Request*>(user);
        r.received_data();
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
          // Each response of a redirect chain starts afresh; the last one counts.
          r.head.headers.clear();
          const std::size_t first_space = line.find(' ');
          const std::size_t second_space =
              first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
          r.reason = second_space == std::string_view::npos ? std::string()
                                                            : std::string(trim_line(line.substr(second_space + 1)));
          r.redirecting = first_space != std::string_view::npos && line.substr(first_space + 1).starts_with('3');
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
          const std::string name = ascii_lower(trim_line(line.substr(0, colon)));
          const std::string value(trim_line(line.substr(colon + 1)));
          if (name == "location" && r.redirecting && r.downgrades(value)) {
            return 0;  // before the client follows it
          }
          r.head.headers[name] = value;
        }
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto& r = *static_cast<Request*>(user);
        r.received_data();
        const std::string_view piece(data, size * count);
        try {
          if (!r.deliver_head()) {
            const std::size_t room = MAX_ERROR_BODY - std::min(MAX_ERROR_BODY, r.error_body.size());
            r.error_body.append(piece.substr(0, room));
            return piece.size();
          }
          if (!piece.empty() && r.on_piece != nullptr) {
            (*r.on_piece)(piece);
          }
          return piece.size();
        } catch (...) {
          r.callback_error = std::current_exception();
          return 0;
        }
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);

  const CURLcode code = (request.document ? documents_ : transfers_)->perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (request.callback_error) {
    std::rethrow_exception(request.callback_error);
  }
  const std::string where = url_for_messages(request.url);
  if (request.refused_redirect) {
    throw HttpTransportError("Refused a redirect from HTTPS to HTTP: " + url_for_messages(*request.refused_redirect) +
                             " (" + where + ")");
  }
  if (code != CURLE_OK) {
    std::string detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    if (request.stalled || code == CURLE_OPERATION_TIMEDOUT) {
      detail = "Timed out after " + std::to_string(limit_s) + " s without data";
    }
    throw HttpTransportError(detail + " (" + where + ")");
  }
  if (!request.deliver_head()) {
    std::string message = "HTTP " + std::to_string(request.head.status);
    if (!request.reason.empty()) {
      message += " " + request.reason;
    }
    throw HttpStatusError(message + " (" + where + ")", request.head.status, std::move(request.error_body));
  }
}

std::string HttpClient::perform_collecting(Request& request, std::size_t max_body,
                                           const std::function<void(std::string_view)>* on_piece) {
  std::string body;
  std::size_t received = 0;
  const std::function<void(std::string_view)> collect = [&](std::string_view piece) {
    if (piece.size() > max_body - received) {
      throw HttpTransportError("The answer is larger than " + size_text(max_body) + " (" +
                               url_for_messages(request.url) + ")");
    }
    received += piece.size();
    if (on_piece != nullptr) {
      (*on_piece)(piece);
    } else {
      body.append(piece);
    }
  };
  request.on_piece = &collect;
  perform(request);
  return body;
}

std::string HttpClient::get(const std::string& url, HttpTimeLimit limit, std::size_t max_body) {
  Request request{url, limit};
  return perform_collecting(request, max_body);
}

DocumentAnswer HttpClient::get_document(const std::string& url, HttpTimeLimit limit, std::size_t max_body,
                                        const DocumentValidators& since) {
  return get_document(url, limit, max_body, since, {});
}

DocumentAnswer HttpClient::get_document(const std::string& url, HttpTimeLimit limit, std::size_t max_body,
                                        const DocumentValidators& since,
                                        const std::function<void(std::string_view)>& on_piece) {
  Request request{url, limit};
  request.decoded = true;
  request.document = true;
  // A validator is the host's own text, kept on disk; one that could end the header line is
  // not sent.
  const auto plain = [](const std::string& value) {
    return std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  };
  if (since.etag && plain(*since.etag)) {
    request.headers.push_back("If-None-Match: " + *since.etag);
  }
  if (since.last_modified && plain(*since.last_modified)) {
    request.headers.push_back("If-Modified-Since: " + *since.last_modified);
  }
  DocumentAnswer answer;
  answer.body = perform_collecting(request, max_body, on_piece ? &on_piece : nullptr);
  answer.not_modified = request.head.status == 304;
  answer.validators = {request.head.header("etag"), request.head.header("last-modified")};
  const std::optional<std::string> encoding = request.head.header("content-encoding");
  answer.compressed = encoding && !encoding->empty() && *encoding != "identity";
  return answer;
}

void HttpClient::get_stream(const std::string& url, HttpTimeLimit limit,
                            const std::function<void(const HttpResponseHead&)>& on_head,
                            const std::function<void(std::string_view)>& on_piece, const std::string& range) {
  Request request{url, limit};
  request.on_head = &on_head;
  request.on_piece = &on_piece;
  request.range = range;
  request.decoded = range.empty();
  perform(request);
}

std::string HttpClient::post_json(const std::string& url, const nlohmann::ordered_json& body, HttpTimeLimit limit,
                                  std::size_t max_body) {
  Request request{url, limit};
  request.post_body = body.dump();
  request.content_type = "application/json";
  return perform_collecting(request, max_body);
}

std::string HttpClient::post_form(const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& fields, HttpTimeLimit limit,
                                  std::size_t max_body) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    if (!encoded.empty()) {
      encoded += '&';
    }
    for (const std::string* part : {&name, &value}) {
      char* escaped = curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
      encoded += escaped;
      curl_free(escaped);
      if (part == &name) {
        encoded += '=';
      }
    }
  }
  Request request{url, limit};
  request.post_body = std::move(encoded);
  request.content_type = "application/x-www-form-urlencoded";
  return perform_collecting(request, max_body);
}

HttpReply HttpClient::send(const std::string& url, const HttpRequest& sent, HttpTimeLimit limit, std::size_t max_body) {
  Request request{url, limit};
  request.sent = &sent;
  HttpReply reply;
  reply.body = perform_collecting(request, max_body);
  reply.head = std::move(request.head);
  return reply;
}

}  // namespace carrowind
