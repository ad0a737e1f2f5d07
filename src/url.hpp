// Relative-reference resolution of URLs (RFC 3986, section 5).
#pragma once

#include <string>
#include <string_view>

namespace carrowind {

// Resolves `reference` against the absolute URL `base`, strictly as RFC 3986 section 5.2
// specifies: no normalisation beyond the removal of dot segments, no percent-encoding.
std::string resolve_url(std::string_view base, std::string_view reference);

}  // namespace carrowind
