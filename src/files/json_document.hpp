// The form of the JSON files the launcher writes: two-space indentation, non-ASCII characters
// escaped as \uXXXX, members in insertion order, the system's line breaks, no line break at the
// end. And the reading of JSON text, from these files and from hosts alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/platform.hpp"
#include "os/system.hpp"

namespace carrowind {

// How deep a JSON value the launcher reads may nest. No document it meets needs more than a
// few levels; a deeper one would make every later copy, comparison or print of the value recurse
// as deep as the sender likes.
inline constexpr int MAX_JSON_DEPTH = 256;

// Why a JSON text could not be read; callers say which document it was.
class JsonReadError : public DataError {
 public:
  enum class Reason {
    syntax,            // not JSON; `byte` tells where the reader stopped
    too_deep,          // nested deeper than MAX_JSON_DEPTH
    number_too_large,  // a number no double can hold, such as 1e999
  };
  JsonReadError(Reason why, std::size_t at) : DataError("The JSON text cannot be read"), reason(why), byte(at) {}
  Reason reason;
  std::size_t byte;
};

// Keeps every value.
struct KeepAll {
  template <typename Event, typename Json>
  bool operator()(int, Event, Json&) const {
    return true;
  }
};

// Parses JSON text of at most MAX_JSON_DEPTH levels; throws JsonReadError. The parser keeps a
// stack of its own, so reading never recurses. `keep` sees each event as nlohmann's parser
// callback does (the depth, the event, the value read) and may drop a value by returning false,
// so that a reader can take entries out of a long list as each is read.
template <typename Json, typename Keep = KeepAll>
Json parse_json(std::string_view text, Keep keep = {}) {
  struct TooDeep {};
  try {
    return Json::parse(text, [&keep](int depth, typename Json::parse_event_t event, Json& value) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= MAX_JSON_DEPTH) {
        throw TooDeep();
      }
      return keep(depth, event, value);
    });
  } catch (const typename Json::parse_error& error) {
    throw JsonReadError(JsonReadError::Reason::syntax, error.byte);
  } catch (const typename Json::out_of_range&) {
    throw JsonReadError(JsonReadError::Reason::number_too_large, 0);
  } catch (const TooDeep&) {
    throw JsonReadError(JsonReadError::Reason::too_deep, 0);
  }
}

enum class LineBreak { lf, crlf };

// CR LF on Windows, LF elsewhere.
LineBreak native_line_break(Platform platform = current_platform());

std::string format_json_document(const nlohmann::ordered_json& document, LineBreak line_break);

// The parsed document, or nothing when the text is not valid UTF-8 JSON or nests deeper than
// MAX_JSON_DEPTH. A leading byte-order mark makes the text invalid: the files are plain UTF-8.
std::optional<nlohmann::ordered_json> parse_json_document(std::string_view text);

}  // namespace carrowind
