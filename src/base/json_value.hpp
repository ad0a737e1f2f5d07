// How the launcher reads loosely typed members of the JSON documents it is served.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace carrowind {

// A value is empty when it is null, false, the number 0, an empty text, an empty list or an
// empty object. A text of white space only is not empty.
template <typename Json>
bool is_empty_value(const Json& value) {
  if (value.is_null()) {
    return true;
  }
  if (value.is_boolean()) {
    return !value.template get<bool>();
  }
  if (value.is_number()) {
    return value.template get<double>() == 0.0;
  }
  if (value.is_string() || value.is_array() || value.is_object()) {
    return value.empty() || (value.is_string() && value.template get_ref<const std::string&>().empty());
  }
  return false;
}

// The member's value, or nothing when the object has no such member (a member that is present
// with the value null is not absent).
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name);

// True when the member is absent or its value is empty.
bool is_empty_member(const nlohmann::json& object, std::string_view name);

// A value as it reads in a message: texts as they are, everything else as JSON.
std::string value_text(const nlohmann::json& value);

// A whole number of bytes: null is 0, a number with a fraction counts by its integer part, a
// text holding a whole decimal number is that number; anything else gives nothing.
std::optional<std::int64_t> whole_number(const nlohmann::json& value);

}  // namespace carrowind
