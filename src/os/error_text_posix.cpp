#include "os/error_text.hpp"

namespace carrowind {

std::string error_text(const std::error_code& error) { return without_closing_marks(error.message()); }

}  // namespace carrowind
