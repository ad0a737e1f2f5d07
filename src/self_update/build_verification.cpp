/*
 * Compares a build on disk with its manifest entry. verify_artifact_file answers yes or no about
 * size and digest, the signature check throws, and verify_launcher_build runs both in that order
 * and turns a no into an exception.
 */
#include "self_update/build_verification.hpp"

#include <exception>
#include <system_error>

#include "base/errors.hpp"
#include "files/sha256.hpp"
#include "signing/signature.hpp"

namespace carrowind {

bool verify_artifact_file(const std::filesystem::path& path, const LauncherArtifact& artifact) {
  // Reading the file for its digest may throw; to the caller, a file that cannot be read is simply
  // one that does not match.
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      return false;
    }
    const auto size = std::filesystem::file_size(path, error);
    // The size is compared first because it costs no reading, so a cut-off download is turned down
    // without hashing it.
    if (error || (artifact.size != 0 && static_cast<std::int64_t>(size) != artifact.size)) {
      return false;
    }
    return sha256_file(path) == artifact.sha256;
  } catch (const std::exception&) {
    return false;
  }
}

void verify_launcher_build_signature(const std::filesystem::path& path, const LauncherArtifact& artifact,
                                     std::string_view signing_public_key) {
  if (signing_public_key.empty()) {
    return;
  }
  if (!artifact.signature) {
    throw DataError("Launcher update artifact " + artifact.file + " is not signed by its publisher");
  }
  if (!verify_file_signature(path, *artifact.signature, signing_public_key)) {
    throw DataError("Launcher update artifact " + artifact.file + " has an invalid signature");
  }
}

void verify_launcher_build(const std::filesystem::path& path, const LauncherArtifact& artifact,
                           std::string_view signing_public_key) {
  if (!verify_artifact_file(path, artifact)) {
    throw DataError("Launcher update artifact " + artifact.file + " no longer matches its manifest");
  }
  verify_launcher_build_signature(path, artifact, signing_public_key);
}

}  // namespace carrowind
