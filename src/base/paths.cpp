/*
 * Converts paths to and from UTF-8 through char8_t strings, which std::filesystem takes as UTF-8
 * on Windows too, and puts the home folder in place of a leading tilde.
 */
#include "base/paths.hpp"

namespace carrowind {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string native_path_text(const std::filesystem::path& path) {
  std::filesystem::path native = path;
  native.make_preferred();
  const std::u8string text = native.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path expand_user(const std::filesystem::path& path, const std::filesystem::path& home,
                                  Platform platform) {
  const bool backslash_separates = platform == Platform::windows;
  const auto is_separator = [&](char8_t c) { return c == u8'/' || (backslash_separates && c == u8'\\'); };
  const std::u8string text = path.u8string();
  if (text == u8"~") {
    return home;
  }
  if (text.size() < 2 || text[0] != u8'~' || !is_separator(text[1])) {
    return path;
  }
  // Further separators are skipped because joining a rooted path would drop `home`: "~//games"
  // leaves "games", and "~/" leaves an empty rest.
  std::size_t rest = 1;
  while (rest < text.size() && is_separator(text[rest])) {
    ++rest;
  }
  return home / std::filesystem::path(text.substr(rest));
}

}  // namespace carrowind
