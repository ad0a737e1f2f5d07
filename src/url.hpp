// Relative-reference resolution of URLs (RFC 3986, section 5).
#pragma once

#include <string>
#include <string_view>

namespace carrowind {

// Resolves `reference` against the absolute URL `base`, strictly as RFC 3986 section 5.2
// specifies: no normalisation beyond the removal of dot segments, no percent-encoding.
std::string resolve_url(std::string_view base, std::string_view reference);

// The URL as a browser sends it: after the host, every byte that cannot stand in a URL as it is
// (space, control characters, bytes above 0x7F, which is UTF-8 text) is percent-encoded;
// everything else, "%XX" escapes included, stays as written. Manifests join file names such as
// "Movies/Intro Movie.mp4" or "Paks/Café.pak" to a base URL as plain text.
std::string url_for_request(std::string_view url);

}  // namespace carrowind
