// The operating system a rule is applied for. A value, so that every system's branch of a rule
// can be exercised on any machine; the running system's is os/system.hpp's current_platform().
#pragma once

namespace carrowind {

enum class Platform { windows, macos, other };

}  // namespace carrowind
