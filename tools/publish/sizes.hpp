// Byte counts as the publisher prints them.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.hpp"

namespace carrowind::publish {

// The launcher's steps of 1024, named as such: a studio compares these with its storage's bills
// and dashboards, where 442,348,877 bytes are 442.3 MB or 421.9 MiB, never 421.9 MB.
inline std::string size_text(std::int64_t bytes) {
  std::string text = format_bytes(bytes);
  if (!text.ends_with(" B")) {
    text.insert(text.size() - 1, "i");
  }
  return text;
}

}  // namespace carrowind::publish
