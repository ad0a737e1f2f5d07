/*
 * Turns operations on stored objects into signed S3 requests and reads the XML answers.
 * bucket_location() and bucket_access() check the address and the environment first; a Bucket
 * built from their results keeps both and borrows an HttpClient. Its public operations put the
 * location's prefix before a key with full_key(), then pass method, headers and body to send(),
 * which adds the digest header, signature and URL and turns refusals into BucketError. Uploads
 * from files stream through a callback made by read_from(). A multipart upload runs
 * start_upload(), upload_part() for each part, then complete_upload() or abort_upload(), tied
 * together by the upload id.
 */
#include "bucket.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "files/sha256.hpp"

namespace carrowind::publish {
namespace {

// What a request without a body signs as its payload's digest.
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Parts and large files are not read twice to sign their digest; TLS guards them on the way.
constexpr const char* UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

// Handed to the HTTP client with each request send() makes, small or large.
constexpr std::chrono::seconds REQUEST_LIMIT{60};

// S3's rules for a bucket name: 3 to 63 lower-case letters, digits, dots and hyphens, starting and
// ending with a letter or digit.
bool valid_bucket_name(std::string_view name) {
  const auto letter_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The size test comes first, so front() and back() are not called on an empty name. "my.games-1"
  // passes; "-games" fails at its first character and "Games" at its capital.
  return name.size() >= 3 && name.size() <= 63 && letter_or_digit(name.front()) && letter_or_digit(name.back()) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return letter_or_digit(c) || c == '.' || c == '-'; });
}

// Expects the host without its port and an IPv6 address still in brackets, the form in which
// bucket_access() cuts it out.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// A control character such as a line break could split a request header, and a blank at an end is
// usually a copying slip that would spoil the signature. Blanks inside the value pass.
bool has_control_character_or_blank_end(const std::string& value) {
  return has_control_character(value) || trim(value) != value;
}

// Decodes in one pass and does not look again at what it has written: "&amp;lt;" becomes "&lt;",
// not "<". An entity it does not decode is copied as it stands.
std::string decode_entities(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    // A '&' without a later ';' starts no entity, so the rest of the text is kept literally.
    if (end == std::string_view::npos) {
      result += text.substr(i);
      break;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    static const std::array<std::pair<std::string_view, char>, 5> NAMED = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    const auto named = std::find_if(NAMED.begin(), NAMED.end(), [&](const auto& e) { return e.first == entity; });
    if (named != NAMED.end()) {
      result += named->second;
    } else if (entity.starts_with('#') && entity.size() > 1) {
      const bool hex = entity[1] == 'x';
      // For "&#34;" the entity is "#34"; dropping the '#' leaves 34, the double quote.
      const std::optional<std::int64_t> code =
          hex ? std::nullopt : parse_whole_number(entity.substr(1));  // services write decimal ones
      // Below 0x80 a code point is a single byte in UTF-8, so one char holds it. Zero is left out
      // to keep NUL bytes from the result.
      if (code && *code > 0 && *code < 0x80) {
        result += static_cast<char>(*code);
      } else {
        result += text.substr(i, end - i + 1);
      }
    } else {
      result += text.substr(i, end - i + 1);
    }
    // Stops on the ';' because the loop's own increment then steps past it.
    i = end;
  }
  return result;
}

// Passes false where url() and copy() pass true for a key: Signature Version 4 wants '/' encoded
// in a query value but kept in an object's path.
std::string query_value(std::string_view value) { return uri_encoded(value, false); }

// What stands between each <element> and its </element>, as written.
std::vector<std::string_view> raw_elements(std::string_view xml, std::string_view element) {
  // The results are views into `xml`, so the text behind it must outlive them.
  std::vector<std::string_view> found;
  // The closing '>' is part of the search, so "<Upload>" does not match "<UploadId>". A tag with
  // attributes is not matched either.
  const std::string open = "<" + std::string(element) + ">";
  const std::string close = "</" + std::string(element) + ">";
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at)) {
    const std::size_t start = at + open.size();
    // Takes the nearest closing tag, which suits elements that do not nest inside their own kind.
    const std::size_t end = xml.find(close, start);
    if (end == std::string_view::npos) {
      break;
    }
    found.push_back(xml.substr(start, end - start));
    at = end + close.size();
  }
  return found;
}

}  // namespace

std::string BucketLocation::text() const { return "s3://" + bucket + (prefix.empty() ? "" : "/" + prefix); }

std::optional<BucketLocation> bucket_location(const std::string& site) {
  if (!site.starts_with("s3://")) {
    return std::nullopt;
  }
  const std::string rest = site.substr(5);
  const std::size_t slash = std::min(rest.find('/'), rest.size());
  BucketLocation location{rest.substr(0, slash), std::string(rest.substr(std::min(slash + 1, rest.size())))};
  while (!location.prefix.empty() && location.prefix.back() == '/') {
    location.prefix.pop_back();
  }
  if (!valid_bucket_name(location.bucket)) {
    throw std::invalid_argument("not a bucket name the S3 API takes: " + one_line(location.bucket));
  }
  if (has_control_character(location.prefix) || location.prefix.find("//") != std::string::npos) {
    throw std::invalid_argument("not a folder of a bucket: " + one_line(location.prefix));
  }
  return location;
}

BucketAccess bucket_access(const std::string& bucket,
                           const std::function<std::optional<std::string>(const char* name)>& variable) {
  // A variable that is set but empty counts as unset, so an empty AWS_ENDPOINT_URL falls back to
  // Amazon's endpoint.
  const auto set = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = variable(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  BucketAccess access;
  const std::optional<std::string> key_id = set("AWS_ACCESS_KEY_ID");
  const std::optional<std::string> secret = set("AWS_SECRET_ACCESS_KEY");
  if (!key_id || !secret) {
    throw DataError("Set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY to publish to s3://" + bucket);
  }
  access.session_token = set("AWS_SESSION_TOKEN");
  for (const std::optional<std::string>* value :
       std::initializer_list<const std::optional<std::string>*>{&key_id, &secret, &access.session_token}) {
    // The session token may be absent, hence the test before the dereference. The message leaves
    // the value out because it may be a secret.
    if (*value && has_control_character_or_blank_end(**value)) {
      throw DataError("The AWS credentials in the environment hold blanks or control characters");
    }
  }
  access.signature.access_key_id = *key_id;
  access.signature.secret_access_key = *secret;
  // AWS_REGION wins over AWS_DEFAULT_REGION when both are set.
  const std::optional<std::string> region = set("AWS_REGION") ? set("AWS_REGION") : set("AWS_DEFAULT_REGION");
  // libcurl takes the signing region within a colon-separated setting, so a ':' here would shift
  // its fields.
  if (region && (has_control_character_or_blank_end(*region) || region->find(':') != std::string::npos)) {
    throw DataError("Not a region: " + one_line(*region));
  }
  if (const std::optional<std::string> endpoint = set("AWS_ENDPOINT_URL")) {
    std::string url(without_trailing_slashes(*endpoint));
    const std::string lower = ascii_lower(url);
    const bool plain = lower.starts_with("http://");
    if (!plain && !lower.starts_with("https://")) {
      throw DataError("AWS_ENDPOINT_URL must start with https:// (or http:// on this machine): " + one_line(url));
    }
    const std::string_view authority = std::string_view(url).substr(plain ? 7 : 8);
    // url() appends the bucket or key straight to the endpoint, or inserts the bucket after "://",
    // so a path or a "user@" part would end up in the wrong place.
    if (authority.find('/') != std::string_view::npos || authority.find('@') != std::string_view::npos ||
        authority.empty() || has_control_character(url)) {
      throw DataError("AWS_ENDPOINT_URL must name a host and port only: " + one_line(url));
    }
    // Cuts off the port: "[::1]:9000" gives "[::1]" and "localhost:9000" gives "localhost". With
    // no closing bracket, npos + 1 wraps to 0 and the host is empty, which the loopback test below
    // refuses for plain http.
    const std::string_view host = authority.starts_with('[')
                                      ? authority.substr(0, authority.find(']') + 1)
                                      : authority.substr(0, std::min(authority.find(':'), authority.size()));
    if (plain && !is_loopback_host(host)) {
      throw DataError("A plain http:// endpoint is taken only on this machine (127.0.0.1, ::1, localhost): " +
                      std::string("anywhere else the requests would cross the network in the clear"));
    }
    access.endpoint = url;
    access.path_style = true;
    // The signature needs some region even where the endpoint already says where to connect, so a
    // missing one gets a default here.
    access.signature.region = region.value_or("us-east-1");
  } else {
    if (!region) {
      throw DataError("Set AWS_REGION (or AWS_DEFAULT_REGION) to the region of s3://" + bucket +
                      ", or AWS_ENDPOINT_URL to the service's endpoint");
    }
    access.endpoint = "https://s3." + *region + ".amazonaws.com";
    // A bucket named with dots would not match the certificate of its own host name.
    access.path_style = bucket.find('.') != std::string::npos;
    access.signature.region = *region;
  }
  return access;
}

// The codes are tested besides the status because S3 can report a passing trouble under a 4xx
// status, as it does with RequestTimeout. Errors found in the body of a successful reply arrive
// from send() with status 500 and so count as retryable.
bool BucketError::worth_retrying() const {
  return status >= 500 || status == 408 || status == 429 || code == "RequestTimeout" || code == "SlowDown" ||
         code == "InternalError";
}

// The client is held by reference and must outlive the Bucket.
Bucket::Bucket(BucketLocation location, BucketAccess access, HttpClient& http)
    : location_(std::move(location)), access_(std::move(access)), http_(http) {}

// Applied once by each public operation; send() and url() expect its result and add no prefix
// themselves.
std::string Bucket::full_key(const std::string& key) const {
  return location_.prefix.empty() ? key : location_.prefix + "/" + key;
}

std::string Bucket::url(const std::string& key, const std::string& query) const {
  std::string base = access_.endpoint;
  if (access_.path_style) {
    base += "/" + location_.bucket;
  } else {
    base.insert(base.find("://") + 3, location_.bucket + ".");
  }
  return base + "/" + uri_encoded(key, true) + (query.empty() ? "" : "?" + query);
}

// `key` is the full key and `query` is already encoded. The request is taken by value because
// headers and signature are added to it here.
HttpReply Bucket::send(const std::string& key, const std::string& query, HttpRequest request, std::size_t max_body) {
  // A caller that knows the digest sets this header itself, as put() from a file does; a second
  // one would contradict it.
  const bool has_digest = std::any_of(request.headers.begin(), request.headers.end(), [](const std::string& header) {
    return header.starts_with("x-amz-content-sha256:");
  });
  // A streamed body is marked unsigned, an absent one gets the fixed empty digest, and one held in
  // memory is hashed.
  if (!has_digest) {
    request.headers.push_back("x-amz-content-sha256: " + (request.read_body      ? std::string(UNSIGNED_PAYLOAD)
                                                          : request.body.empty() ? std::string(EMPTY_SHA256)
                                                                                 : sha256_hex(request.body)));
  }
  if (access_.session_token) {
    request.headers.push_back("x-amz-security-token: " + *access_.session_token);
  }
  request.aws = access_.signature;
  const std::string where = "s3://" + location_.bucket + "/" + key;
  try {
    HttpReply reply = http_.send(url(key, query), request, REQUEST_LIMIT, max_body);
    // Copies and completed uploads may fail after their 200 has been sent: the body says so.
    if (reply.body.find("<Error>") != std::string::npos) {
      // Thrown inside the try so that the handler below reads its code and message as for any
      // refusal. The 500 stands in for the misleading success status.
      throw HttpStatusError("", 500, reply.body);
    }
    return reply;
  } catch (const HttpStatusError& error) {
    // A reply without an XML body, such as one to HEAD, has no code; "HTTP 404" then takes its
    // place.
    const std::vector<std::string> codes = xml_texts(error.body, "Code");
    const std::vector<std::string> messages = xml_texts(error.body, "Message");
    std::string code = codes.empty() ? "HTTP " + std::to_string(error.status) : codes.front();
    std::string text = code;
    if (!messages.empty() && !messages.front().empty()) {
      text += ": " + messages.front();
    }
    // The code and message come from the service, so they are brought onto one line before they
    // reach a log or terminal.
    throw BucketError(one_line(text + " (" + request.method + " " + where + ")"), one_line(code), error.status);
  } catch (const HttpTransportError& error) {
    throw HttpTransportError(std::string(error.what()) + " (" + request.method + " " + where + ")");
  }
}

std::optional<ObjectHead> Bucket::head(const std::string& key) {
  HttpRequest request;
  request.method = "HEAD";
  try {
    const HttpReply reply = send(full_key(key), {}, std::move(request));
    ObjectHead head;
    // A size of -1 means the reply gave no readable length, which keeps it apart from an empty
    // object's 0.
    head.size = parse_whole_number(reply.head.header("content-length").value_or("")).value_or(-1);
    head.sha256 = reply.head.header("x-amz-meta-sha256");
    return head;
  } catch (const BucketError& error) {
    // Decided by status because a HEAD reply has no body to carry a code such as NoSuchKey.
    if (error.status == 404) {
      return std::nullopt;
    }
    throw;
  }
}

std::optional<std::string> Bucket::get(const std::string& key, std::size_t max_bytes) {
  try {
    return send(full_key(key), {}, HttpRequest{}, max_bytes).body;
  } catch (const BucketError& error) {
    // Decided by code, not status: a missing bucket is a 404 too, but it must stay an error
    // instead of passing for a missing object.
    if (error.code == "NoSuchKey") {
      return std::nullopt;
    }
    throw;
  }
}

namespace {

// The digest stored here as metadata is what head() later returns as `sha256`.
void add_object_headers(HttpRequest& request, const ObjectHeaders& headers) {
  request.headers.push_back("Cache-Control: " + headers.cache_control);
  request.headers.push_back("Content-Type: " + headers.content_type);
  request.headers.push_back("x-amz-meta-sha256: " + headers.sha256);
}

// A request body read from a file as libcurl asks for it.
void read_from(HttpRequest& request, const FileBytes& bytes, const std::function<void(std::int64_t)>& sent) {
  // The callback outlives this function and std::function must be copyable, which a stream is not;
  // hence the shared pointers for the stream and the count.
  auto in = std::make_shared<std::ifstream>(bytes.file, std::ios::binary);
  if (!*in) {
    throw SystemError("Cannot read " + native_path_text(bytes.file));
  }
  in->seekg(bytes.offset);
  auto left = std::make_shared<std::int64_t>(bytes.length);
  // The length is announced before any byte is read, so the callback must deliver exactly this
  // many.
  request.body_size = bytes.length;
  // The callback runs forward once and cannot rewind, so sending again takes a new read_from().
  request.read_body = [in, left, sent, file = bytes.file](char* buffer, std::size_t room) -> std::size_t {
    // With 10 bytes left and room for 16384 it reads 10; the next call wants 0 and returns 0,
    // which ends the body.
    const auto wanted = static_cast<std::streamsize>(std::min<std::int64_t>(*left, static_cast<std::int64_t>(room)));
    in->read(buffer, wanted);
    // A file that became shorter since it was measured ends in an error here, not in a truncated
    // object.
    if (in->gcount() != wanted) {
      throw SystemError("Cannot read " + native_path_text(file));
    }
    *left -= wanted;
    // Counts bytes handed to the HTTP client, not bytes the service has confirmed.
    if (sent) {
      sent(wanted);
    }
    return static_cast<std::size_t>(wanted);
  };
}

}  // namespace

// The body is held in memory, so send() can hash it and sign its real digest.
void Bucket::put(const std::string& key, const std::string& bytes, const ObjectHeaders& headers) {
  HttpRequest request;
  request.method = "PUT";
  request.body = bytes;
  add_object_headers(request, headers);
  send(full_key(key), {}, std::move(request));
}

// `bytes` must span the whole file `headers.sha256` was computed from, since that digest is
// declared for the body. A slice belongs in upload_part().
void Bucket::put(const std::string& key, const FileBytes& bytes, const ObjectHeaders& headers,
                 const std::function<void(std::int64_t)>& sent) {
  HttpRequest request;
  request.method = "PUT";
  read_from(request, bytes, sent);
  add_object_headers(request, headers);
  // The whole file's digest is known: the service checks the bytes it received against it.
  request.headers.push_back("x-amz-content-sha256: " + headers.sha256);
  send(full_key(key), {}, std::move(request));
}

void Bucket::copy(const std::string& key, const std::string& source, const ObjectHeaders& headers) {
  HttpRequest request;
  request.method = "PUT";
  // The source is named by bucket and full key, encoded as in a URL because it travels in a
  // header.
  request.headers.push_back("x-amz-copy-source: /" + location_.bucket + "/" + uri_encoded(full_key(source), true));
  // Without REPLACE, S3 carries over the source's metadata and disregards the headers given here.
  request.headers.push_back("x-amz-metadata-directive: REPLACE");
  add_object_headers(request, headers);
  send(full_key(key), {}, std::move(request));
}

std::vector<std::string> Bucket::list(const std::string& folder) {
  std::vector<std::string> keys;
  const std::string prefix = full_key(folder);
  // The length of the prefix and its slash: with prefix "site" it is 5, so "site/game/a" is
  // returned as "game/a".
  const std::size_t strip = location_.prefix.empty() ? 0 : location_.prefix.size() + 1;
  std::optional<std::string> token;
  do {
    // The query is signed as written: its parameters in order, each value encoded.
    std::string query = token ? "continuation-token=" + query_value(*token) + "&" : "";
    // Signature Version 4 sorts parameters by name, and "continuation-token" comes before
    // "list-type" and "prefix"; so the token goes in front.
    query += "list-type=2&prefix=" + query_value(prefix);
    const HttpReply reply = send("", query, HttpRequest{}, 16 << 20);
    for (std::string& key : xml_texts(reply.body, "Key")) {
      // Passes over a key that is nothing but the prefix, such as a folder marker "site/", which
      // would come out empty.
      if (key.size() > strip) {
        keys.push_back(key.substr(strip));
      }
    }
    const std::vector<std::string> truncated = xml_texts(reply.body, "IsTruncated");
    const std::vector<std::string> next = xml_texts(reply.body, "NextContinuationToken");
    // Both the flag and a token are needed to go on; a reply claiming more without a token would
    // otherwise restart the listing from its first page.
    token =
        !truncated.empty() && truncated.front() == "true" && !next.empty() ? std::optional(next.front()) : std::nullopt;
  } while (token);
  return keys;
}

std::string Bucket::start_upload(const std::string& key, const ObjectHeaders& headers) {
  HttpRequest request;
  request.method = "POST";
  add_object_headers(request, headers);
  // "uploads=" keeps its '=' although the value is empty, as the signature's canonical query
  // writes it. The object's headers go with this request because the parts carry none.
  const HttpReply reply = send(full_key(key), "uploads=", std::move(request));
  const std::vector<std::string> ids = xml_texts(reply.body, "UploadId");
  // Without an id no part could be sent or aborted. Status 500 makes worth_retrying() true for
  // this error.
  if (ids.empty() || ids.front().empty()) {
    throw BucketError(
        "The service started an upload without naming it (s3://" + location_.bucket + "/" + full_key(key) + ")",
        "NoUploadId", 500);
  }
  return ids.front();
}

// `part` counts from 1, to agree with the numbers complete_upload() writes. No digest header is
// set, so send() marks the body as unsigned.
std::string Bucket::upload_part(const std::string& key, const std::string& upload_id, int part, const FileBytes& bytes,
                                const std::function<void(std::int64_t)>& sent) {
  HttpRequest request;
  request.method = "PUT";
  read_from(request, bytes, sent);
  const HttpReply reply = send(
      full_key(key), "partNumber=" + std::to_string(part) + "&uploadId=" + query_value(upload_id), std::move(request));
  // The ETag is kept exactly as received, quotes included, since completing the upload must repeat
  // it. It is empty when the reply has none.
  return reply.head.header("etag").value_or("");
}

// `etags` must be in part order without gaps, because the position gives the number: etags[0]
// belongs to part 1.
void Bucket::complete_upload(const std::string& key, const std::string& upload_id,
                             const std::vector<std::string>& etags) {
  std::string body = "<CompleteMultipartUpload>";
  for (std::size_t part = 0; part < etags.size(); ++part) {
    body += "<Part><PartNumber>" + std::to_string(part + 1) + "</PartNumber><ETag>" + etags[part] + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  HttpRequest request;
  request.method = "POST";
  request.body = std::move(body);
  request.headers.push_back("Content-Type: application/xml");
  send(full_key(key), "uploadId=" + query_value(upload_id), std::move(request));
}

void Bucket::abort_upload(const std::string& key, const std::string& upload_id) {
  HttpRequest request;
  request.method = "DELETE";
  try {
    send(full_key(key), "uploadId=" + query_value(upload_id), std::move(request));
  } catch (const BucketError& error) {
    // An upload that is already gone is the wanted outcome, so aborting twice does no harm. Other
    // refusals still reach the caller.
    if (error.code != "NoSuchUpload") {
      throw;
    }
  }
}

std::vector<PartUpload> Bucket::unfinished_uploads(const std::string& folder) {
  const HttpReply reply = send("", "prefix=" + query_value(full_key(folder)) + "&uploads=", HttpRequest{}, 16 << 20);
  const std::size_t strip = location_.prefix.empty() ? 0 : location_.prefix.size() + 1;
  std::vector<PartUpload> uploads;
  // Each upload is cut out first and searched by itself, so a key is paired with the id from the
  // same element. The views point into `reply.body`, which lives until the function returns.
  for (const std::string_view upload : raw_elements(reply.body, "Upload")) {
    const std::vector<std::string> keys = xml_texts(upload, "Key");
    const std::vector<std::string> ids = xml_texts(upload, "UploadId");
    if (!keys.empty() && !ids.empty() && keys.front().size() > strip) {
      uploads.push_back({keys.front().substr(strip), ids.front()});
    }
  }
  return uploads;
}

std::vector<std::string> xml_texts(std::string_view xml, std::string_view element) {
  std::vector<std::string> texts;
  // Elements are separated before entities are decoded, so an escaped "&lt;Key&gt;" inside a text
  // cannot be mistaken for a tag.
  for (const std::string_view raw : raw_elements(xml, element)) {
    texts.push_back(decode_entities(raw));
  }
  return texts;
}

}  // namespace carrowind::publish
