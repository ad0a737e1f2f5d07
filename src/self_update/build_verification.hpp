// A launcher build checked against its manifest entry: size, SHA-256 and, with a publisher's
// key, its signature.
#pragma once

#include <filesystem>
#include <string_view>

#include "self_update/launcher_update_manifest.hpp"

namespace carrowind {

// A regular file with the artifact's size (unless 0) and SHA-256; never fails.
bool verify_artifact_file(const std::filesystem::path& path, const LauncherArtifact& artifact);
// With a publisher's key, the build must carry a valid signature of its bytes; throws
// DataError with one line. Without a key, nothing is asked.
void verify_launcher_build_signature(const std::filesystem::path& path, const LauncherArtifact& artifact,
                                     std::string_view signing_public_key);
// The size, the digest and, with a key, the signature, checked again right before a build is
// used; throws DataError with one line.
void verify_launcher_build(const std::filesystem::path& path, const LauncherArtifact& artifact,
                           std::string_view signing_public_key);

}  // namespace carrowind
