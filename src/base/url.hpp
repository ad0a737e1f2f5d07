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
// everything else, "%XX" escapes included, stays as written. Manifests give a file's own `url`
// as people write it ("…/Intro Movie.mp4", "…/Café.pak").
std::string url_for_request(std::string_view url);

// A relative file path ("Sounds/C#.ogg", "50% off [v2].pak") as the path of a URL: "/" separates
// its segments, and every other byte outside a path segment's own characters (RFC 3986's
// unreserved characters, sub-delimiters, ":" and "@") is percent-encoded, "%", "#" and "?"
// included: a file name is not a URL.
std::string url_path_of(std::string_view file_path);

// `text` with every byte but RFC 3986's unreserved characters (and "/" where `keep_slashes`)
// percent-encoded in upper case, as AWS Signature Version 4 writes an object key or a query value.
std::string uri_encoded(std::string_view text, bool keep_slashes);

// A base URL as a manifest gives it, without the slashes it may end in, so that one "/" joins it
// to what follows.
std::string_view without_trailing_slashes(std::string_view url);

}  // namespace carrowind
