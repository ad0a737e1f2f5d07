/*
 * Finds the home folder and converts paths to and from UTF-8 text, with separate branches where
 * Windows differs. expand_user never looks the home up: the caller passes it in.
 */
#include "paths.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <cwchar>
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace carrowind {

std::filesystem::path home_directory() {
#ifdef _WIN32
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return std::filesystem::path(profile);
  }
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* home_path = _wgetenv(L"HOMEPATH");
  if (drive != nullptr && home_path != nullptr) {
    return std::filesystem::path(std::wstring(drive) + home_path);
  }
  return std::filesystem::path(L"C:\\");
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  // getpwuid_r keeps the entry's strings in this buffer, so the folder is copied into a path
  // before the buffer goes. A user without an entry gives 0 and a null `found`.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::filesystem::path("/");
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // char8_t marks the bytes as UTF-8; plain chars would be read in the code page on Windows.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string native_path_text(const std::filesystem::path& path) {
  std::filesystem::path native = path;
  native.make_preferred();
  const std::u8string text = native.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path expand_user(const std::filesystem::path& path,
                                  const std::filesystem::path& home) {
#ifdef _WIN32
  constexpr bool backslash_separates = true;
#else
  constexpr bool backslash_separates = false;
#endif
  const auto is_separator = [](char8_t c) { return c == u8'/' || (backslash_separates && c == u8'\\'); };
  const std::u8string text = path.u8string();
  if (text == u8"~") {
    return home;
  }
  // "~name" stays as it is: no other user's home is looked up.
  if (text.size() < 2 || text[0] != u8'~' || !is_separator(text[1])) {
    return path;
  }
  std::size_t rest = 1;
  // A rest that began with a separator would replace `home` when joined. For "~//saves", `rest`
  // stops at 3 and leaves "saves".
  while (rest < text.size() && is_separator(text[rest])) {
    ++rest;
  }
  return home / std::filesystem::path(text.substr(rest));
}

}  // namespace carrowind
