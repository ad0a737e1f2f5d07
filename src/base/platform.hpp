// The operating system a rule is applied for. A value, so that every system's branch of a rule
// can be exercised on any machine; the running system's is os/system.hpp's current_platform().
#pragma once

namespace carrowind {

enum class Platform { windows, macos, other };

// What each system is called where the launcher names it. The game's manifests and the launcher's
// update manifest were named apart and keep their own words for macOS.
struct PlatformNames {
  const char* game_key;         // the platform manifest's key in the game's root manifest
  const char* launcher_os;      // an artifact's "os" in the launcher's update manifest
  const char* game_executable;  // the game's program in the install folder
};

constexpr PlatformNames names_of(Platform platform) {
  switch (platform) {
    case Platform::windows:
      return {"windows", "windows", "Orvek.exe"};
    case Platform::macos:
      return {"mac", "macos", "Orvek.app"};
    case Platform::other:
      break;
  }
  return {"linux", "linux", "Orvek.bin"};
}

}  // namespace carrowind
