/*
 * Splits URLs into components, resolves references against a base and percent-encodes bytes, with
 * no check that a URL is well formed. resolve_url splits both inputs, picks components from one or
 * the other, removes dot segments and joins the result. The encoders differ in what they leave
 * alone, so they are not interchangeable: url_for_request keeps an existing "%20", while
 * url_path_of and uri_encoded turn its "%" into "%25".
 */
#include "base/url.hpp"

#include <algorithm>
#include <optional>

namespace carrowind {
namespace {

// An absent component differs from an empty one: "a?" has an empty query and "a" has none, and
// recompose writes the "?" back just for the first.
struct Components {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) {
    return alpha;
  }
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The split of RFC 3986 appendix B.
Components split(std::string_view url) {
  Components parts;
  // The fragment comes off first and the query second, so a "?" behind "#" stays in the fragment,
  // and a ":" in either is not taken for the end of a scheme.
  if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  // A colon ends a scheme when what stands before it is spelled like one; in "a/b:c" the slash
  // fails that test and the text stays a path.
  if (const std::size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
    bool valid = true;
    for (std::size_t i = 0; i < colon && valid; ++i) {
      valid = is_scheme_char(url[i], i == 0);
    }
    if (valid && url.substr(0, colon).find('/') == std::string_view::npos) {
      parts.scheme = std::string(url.substr(0, colon));
      url = url.substr(colon + 1);
    }
  }
  if (url.starts_with("//")) {
    url.remove_prefix(2);
    const std::size_t slash = url.find('/');
    parts.authority = std::string(url.substr(0, slash));
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  parts.path = std::string(url);
  return parts;
}

// Section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  // Moves segments to the output together with their leading slash. "/b/c/../d" puts out "/b" and
  // "/c"; "/../" then leaves "/d" as input and erases "/c", giving "/b/d".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t last = output.rfind('/');
      // With no slash left in the output it is emptied, so ".." cannot climb above the root:
      // "/../a" gives "/a".
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts past a leading slash so that at least one character moves and the loop
      // ends.
      const std::size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
      const std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// Section 5.2.3.
std::string merge(const Components& base, std::string_view reference_path) {
  // Appended piece by piece: GCC 12 at -O3 reads `"/" + std::string(...)` as an overlapping copy.
  std::string merged;
  if (base.authority && base.path.empty()) {
    merged = "/";
  } else if (const std::size_t last = base.path.rfind('/'); last != std::string::npos) {
    // Drops what follows the base's last slash: "/a/b" with "c" gives "/a/c".
    merged = base.path.substr(0, last + 1);
  }
  merged.append(reference_path);
  return merged;
}

// Section 5.3.
std::string recompose(const Components& parts) {
  std::string result;
  if (parts.scheme) {
    result += *parts.scheme + ":";
  }
  if (parts.authority) {
    result += "//" + *parts.authority;
  }
  result += parts.path;
  if (parts.query) {
    result += "?" + *parts.query;
  }
  if (parts.fragment) {
    result += "#" + *parts.fragment;
  }
  return result;
}

bool needs_escape(unsigned char byte) { return byte <= 0x20U || byte >= 0x7FU; }

void append_escaped(std::string& result, unsigned char byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  result += '%';
  result += HEX[byte >> 4U];
  result += HEX[byte & 0x0FU];
}

bool stands_in_path_segment(char c) {
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alphanumeric || std::string_view("-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
}

}  // namespace

std::string url_for_request(std::string_view url) {
  // The host is left to the HTTP client, which refuses what it cannot carry.
  std::size_t start = 0;
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    // With no "/", "?" or "#" after the host, find_first_of gives npos and min turns it into the
    // end, so nothing is encoded. A URL without "://" is encoded from its first byte.
    start = std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
  }
  if (std::none_of(url.begin() + static_cast<std::ptrdiff_t>(start), url.end(),
                   [](char c) { return needs_escape(static_cast<unsigned char>(c)); })) {
    return std::string(url);
  }
  std::string result(url.substr(0, start));
  for (const char c : url.substr(start)) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      append_escaped(result, byte);
    } else {
      result += c;
    }
  }
  return result;
}

std::string uri_encoded(std::string_view text, bool keep_slashes) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slashes && c == '/')) {
      result += c;
    } else {
      append_escaped(result, static_cast<unsigned char>(c));
    }
  }
  return result;
}

std::string url_path_of(std::string_view file_path) {
  std::string result;
  result.reserve(file_path.size());
  for (const char c : file_path) {
    if (c == '/' || stands_in_path_segment(c)) {
      result += c;
    } else {
      append_escaped(result, static_cast<unsigned char>(c));
    }
  }
  return result;
}

std::string resolve_url(std::string_view base, std::string_view reference) {
  const Components b = split(base);
  const Components r = split(reference);
  Components t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = remove_dot_segments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        // An empty query in the reference still replaces the base's: against "/a?x", "?" gives
        // "/a?" while an empty reference gives "/a?x".
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = remove_dot_segments(r.path.starts_with('/') ? r.path : merge(b, r.path));
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The base's fragment is dropped in every case, even for an empty reference.
  t.fragment = r.fragment;
  return recompose(t);
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) {
    url.remove_suffix(1);
  }
  return url;
}

}  // namespace carrowind
