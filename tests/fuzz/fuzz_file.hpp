// The file readers take a path, so their fuzzers write each input to a file in a private
// temporary folder first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace carrowind::fuzz {

inline std::filesystem::path& scratch_folder_slot() {
  static std::filesystem::path folder;
  return folder;
}

inline void remove_scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_folder_slot(), ignored);
}

// Made on first use and removed when the fuzzer exits.
inline const std::filesystem::path& scratch_folder() {
  std::filesystem::path& folder = scratch_folder_slot();
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "carrowind-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    folder = pattern;
    std::atexit(remove_scratch_folder);
  }
  return folder;
}

inline void write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) {
    std::abort();
  }
}

}  // namespace carrowind::fuzz
