/*
 * Finds, downloads and checks updates of the launcher. check reads the manifest and, if its
 * version is newer, picks the build for this machine; download_artifact brings that build into the
 * cache folder; check_and_download does one after the other. With a publisher's key, the
 * manifest's signature is checked before its content is used. A downloaded build gets its final
 * name only after its size, digest and, with a key, signature have matched. nullopt means there is
 * no newer version; failures are thrown.
 */
#include "self_update/launcher_update_checker.hpp"

#include <chrono>
#include <random>
#include <span>
#include <system_error>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "net/download.hpp"
#include "os/error_text.hpp"
#include "self_update/artifact_choice.hpp"
#include "self_update/build_opening.hpp"
#include "self_update/build_verification.hpp"
#include "self_update/semver.hpp"
#include "self_update/update_folder.hpp"
#include "signing/accepted_releases.hpp"
#include "signing/signed_document.hpp"

namespace carrowind {
namespace {

constexpr auto MANIFEST_TIME_LIMIT = std::chrono::seconds(30);
constexpr auto ARTIFACT_TIME_LIMIT = std::chrono::seconds(60);
// A launcher manifest names a version and a few builds: a few KiB.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;

std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 random(seed());
  // The range includes both ends, and sizeof counts the terminator: 36 characters make 37, so the
  // last index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string part;
  for (int i = 0; i < 12; ++i) {
    part += ALPHABET[pick(random)];
  }
  return part;
}

// A new file that nobody else can have, owner-only, created exclusively in `folder`.
std::filesystem::path create_temporary_file(const std::filesystem::path& folder, const std::string& name) {
  // Only a name that is already taken leads to another try; a real failure throws at once. After
  // 101 taken names the loop gives up as well.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path candidate = folder / path_from_utf8(name + "." + random_part() + ".part");
    std::error_code error;
    const NewFile result = create_new_private_file(candidate, error);
    if (result == NewFile::created) {
      return candidate;
    }
    if (result == NewFile::failed || attempt >= 100) {
      throw SystemError(os_error_text(error, candidate));
    }
  }
}

// Deletes the temporary file on every way out, unless it was moved into place.
struct TemporaryFile {
  std::filesystem::path path;
  // After a successful rename nothing is left under this path, and the removal does nothing.
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

LauncherUpdateManifest LauncherUpdateChecker::fetch_manifest(const std::string& manifest_url) {
  const std::string body = http_client.get(manifest_url, MANIFEST_TIME_LIMIT, MAX_MANIFEST_BYTES);
  nlohmann::json document;
  try {
    document = parse_json<nlohmann::json>(body);
  } catch (const JsonReadError& error) {
    if (error.reason == JsonReadError::Reason::too_deep) {
      throw DataError("The launcher update manifest at " + url_for_messages(manifest_url) + " is nested too deeply");
    }
    throw DataError("Invalid JSON in the launcher update manifest at " + url_for_messages(manifest_url));
  }
  // Without a key the document is the manifest itself; with one, it must be a signed document that
  // holds the manifest.
  if (signing_public_key.empty()) {
    return LauncherUpdateManifest::from_dict(document);
  }
  const std::string what = "The launcher update manifest at " + url_for_messages(manifest_url);
  const SignedContent manifest = open_signed_document(document, std::span(&signing_public_key, 1), what);
  // A valid signature does not say what the document is for, so one signed with the same key for
  // another channel is turned down here.
  if (manifest.channel != LAUNCHER_MANIFEST_CHANNEL) {
    throw DataError(what + " is for the " + manifest.channel + " channel, not the launcher's");
  }
  // An old manifest keeps its valid signature; the expiry date limits how long it can still be
  // offered.
  if (manifest.expires <= std::chrono::system_clock::now()) {
    throw DataError(what + " expired on " + expiry_text(manifest.expires) + " and its publisher has not renewed it");
  }
  // Read before the release is recorded, so a manifest that from_dict throws on is never noted as
  // accepted.
  LauncherUpdateManifest read = LauncherUpdateManifest::from_dict(manifest.content);
  if (accepted_releases) {
    AcceptedReleases accepted = AcceptedReleases::load(*accepted_releases);
    // Comes before accept, so that an exception here leaves the record as it was.
    accepted.check(manifest, "The launcher update manifest");
    // The record only guards later checks: one that cannot be written does not stop this one.
    if (accepted.accept(manifest)) {
      try {
        accepted.save();
      } catch (const SystemError&) {
      }
    }
  }
  return read;
}

std::optional<LauncherUpdate> LauncherUpdateChecker::check(const std::string& manifest_url,
                                                           const std::string& current_version,
                                                           const std::string& os_name, const std::string& arch) {
  LauncherUpdateManifest manifest = fetch_manifest(manifest_url);
  if (!is_newer_version(manifest.version, current_version)) {
    return std::nullopt;
  }
  // A newer version without a build for this machine is an error and not "no update":
  // select_artifact throws. An empty `os_name` or `arch` stands for the running machine's own.
  LauncherArtifact artifact =
      select_artifact(manifest, os_name.empty() ? current_os_name() : os_name, arch.empty() ? current_arch() : arch);
  // `artifact` is a copy and not a reference into the manifest, so the manifest can be moved away
  // beside it.
  return LauncherUpdate{std::move(manifest), std::move(artifact), current_version};
}

std::filesystem::path LauncherUpdateChecker::download_artifact(const LauncherArtifact& artifact,
                                                               const std::filesystem::path& target_dir,
                                                               const ProgressCallback& progress) {
  const std::filesystem::path target = launcher_artifact_cache_path(artifact, target_dir);
  create_folders(target.parent_path());
  // A build that is already in the cache and matches in size and digest is not downloaded again,
  // but its signature is still checked.
  if (verify_artifact_file(target, artifact)) {
    try {
      verify_launcher_build_signature(target, artifact, signing_public_key);
    } catch (const DataError&) {
      // An unsigned or falsely signed build is not kept, whoever put it there.
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
      throw;
    }
    return target;
  }
  // Lies in the target's own folder, so the rename below stays within one file system and needs no
  // copying.
  TemporaryFile temporary{create_temporary_file(target.parent_path(), artifact.file)};

  const DownloadedFile downloaded =
      download_to_file(http_client, artifact.url, ARTIFACT_TIME_LIMIT, temporary.path, artifact.file, artifact.size,
                       download_limit(artifact.size, artifact.sha256), [&](std::int64_t done, std::int64_t expected) {
                         // The callback may be empty; calling it then would throw.
                         if (progress) {
                           progress(artifact.file, done, expected);
                         }
                       });
  // What verify_artifact_file would find in the file, from the bytes as they were written.
  if ((artifact.size != 0 && downloaded.bytes != artifact.size) || downloaded.sha256 != artifact.sha256) {
    throw DataError("Hash mismatch for launcher update artifact " + artifact.file);
  }
  // Checked under the temporary name: if it throws, the file is deleted and the target is never
  // touched.
  verify_launcher_build_signature(temporary.path, artifact, signing_public_key);
  const std::error_code error = rename_file(temporary.path, target);
  if (error) {
    // Another launcher may have put the same verified build there first.
    if (is_refusal(error)) {
      // The digest computed above belongs to this download, so the file found at the target is
      // read and checked in full. The temporary copy is deleted on return.
      if (verify_artifact_file(target, artifact)) {
        verify_launcher_build_signature(target, artifact, signing_public_key);
        return target;
      }
    }
    throw SystemError(os_error_text(error, target));
  }
  ensure_openable(target);
  return target;
}

std::optional<LauncherUpdateDownload> LauncherUpdateChecker::check_and_download(const std::string& manifest_url,
                                                                                const std::string& current_version,
                                                                                const std::filesystem::path& target_dir,
                                                                                const ProgressCallback& progress) {
  // The system and processor are left to check's defaults, so this is for the running machine
  // only.
  std::optional<LauncherUpdate> update = check(manifest_url, current_version);
  if (!update) {
    return std::nullopt;
  }
  // Must come before the return, which moves `update` and the artifact in it away.
  std::filesystem::path path = download_artifact(update->artifact, target_dir, progress);
  return LauncherUpdateDownload{std::move(*update), std::move(path)};
}

}  // namespace carrowind
