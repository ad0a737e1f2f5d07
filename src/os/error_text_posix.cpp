/*
 * Passes on the error category's own message, unaltered.
 */
#include "os/error_text.hpp"

namespace carrowind {

std::string system_reason(const std::error_code& error) { return error.message(); }

}  // namespace carrowind
