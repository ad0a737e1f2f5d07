// The delta of a platform manifest from the one its release replaces, which a launcher that kept
// that one fetches instead of the whole manifest (see update/manifest_delta.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace carrowind::publish {

// The delta that makes `new_text` of `old_text`, line by line, or nothing when it would not be
// smaller than half of `new_text`: a release that changes most of its files is fetched whole.
std::optional<std::string> manifest_delta(std::string_view old_text, std::string_view new_text);

}  // namespace carrowind::publish
