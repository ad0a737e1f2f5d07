// Paths as the player sees and types them: UTF-8 text, the home folder, a leading tilde.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/platform.hpp"

namespace carrowind {

// A path from UTF-8 text, never through the narrow code page.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text in the operating system's native form (backslashes on Windows).
std::string native_path_text(const std::filesystem::path& path);

// Expands a leading "~" (alone or before a separator, which on Windows is a backslash too) to
// `home`. "~name" is left as it is: another user's folder is not looked up.
std::filesystem::path expand_user(const std::filesystem::path& path, const std::filesystem::path& home,
                                  Platform platform);

}  // namespace carrowind
