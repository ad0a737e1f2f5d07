// Opening a file as the user would open it.
#pragma once

#include <filesystem>

namespace carrowind {

// The shell's default action on Windows, `open` on macOS, elsewhere the file run from its own
// folder. Does not wait. Throws SystemError with the system's reason and the path.
void open_with_shell(const std::filesystem::path& path);

}  // namespace carrowind
