/*
 * Turns the system's and processor's names into those the update manifest uses and picks the build
 * that matches both. The choice goes by rank first and by manifest order within a rank.
 */
#include "self_update/artifact_choice.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"

namespace carrowind {

std::string current_os_name(Platform platform) { return names_of(platform).launcher_os; }

std::string current_arch(const std::string& reported_machine_name) {
  const std::string name = ascii_lower(reported_machine_name);
  // Systems name the same processor differently: Windows' "AMD64" and Linux's "x86_64" both become
  // "x64".
  if (name == "x64" || name == "amd64" || name == "x86_64") {
    return "x64";
  }
  if (name == "arm64" || name == "aarch64") {
    return "arm64";
  }
  return name.empty() ? "unknown" : name;
}

std::string current_arch() { return current_arch(machine_name()); }

LauncherArtifact select_artifact(const LauncherUpdateManifest& manifest, const std::string& os_name,
                                 const std::string& arch) {
  const LauncherArtifact* first = nullptr;
  const LauncherArtifact* installer = nullptr;
  for (const LauncherArtifact& artifact : manifest.artifacts) {
    if (artifact.os != os_name || artifact.arch != arch) {
      continue;
    }
    // A primary build ends the search at once, even if an installer came before it.
    if (artifact.primary) {
      return artifact;
    }
    if (installer == nullptr && artifact.kind == "installer") {
      installer = &artifact;
    }
    if (first == nullptr) {
      first = &artifact;
    }
  }
  if (installer != nullptr) {
    return *installer;
  }
  if (first != nullptr) {
    return *first;
  }
  // Lists every build in the manifest, matching or not, such as "windows/x64, macos/arm64".
  std::string available;
  for (const LauncherArtifact& artifact : manifest.artifacts) {
    available += (available.empty() ? "" : ", ") + artifact.os + "/" + artifact.arch;
  }
  throw DataError("No launcher update artifact for " + os_name + "/" + arch + "; available: " + available);
}

}  // namespace carrowind
