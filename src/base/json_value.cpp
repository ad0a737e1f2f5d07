/*
 * Reads loosely typed JSON members so that a missing member or an unexpected type gives a null
 * pointer, true for empty, or nullopt. The emptiness check builds on find_member, while
 * whole_number picks its conversion by the stored JSON type.
 */
#include "base/json_value.hpp"

#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace carrowind {

// The pointer leads into `object`, so it holds no longer than the object stays alive and
// unchanged.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto member = object.find(name);
  return member == object.end() ? nullptr : &*member;
}

bool is_empty_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find_member(object, name);
  return value == nullptr || is_empty_value(*value);
}

std::string value_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return 0;
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::number_float: {
      // Truncation goes toward zero, so 2.9 gives 2 and -0.5 gives 0. The range test is written
      // negated so that NaN, which fails both comparisons, gives nothing too.
      const double number = std::trunc(value.get<double>());
      // 2^63 is the first double past the 64-bit range.
      if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::string:
      return parse_whole_number(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

}  // namespace carrowind
