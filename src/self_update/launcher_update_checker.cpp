#include "self_update/launcher_update_checker.hpp"

#include <random>
#include <system_error>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "net/download.hpp"
#include "os/shell_open.hpp"
#include "os/system.hpp"
#include "self_update/semver.hpp"
#include "self_update/signature.hpp"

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
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string part;
  for (int i = 0; i < 12; ++i) {
    part += ALPHABET[pick(random)];
  }
  return part;
}

// A new file that nobody else can have, owner-only, created exclusively in `folder`.
std::filesystem::path create_temporary_file(const std::filesystem::path& folder, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path candidate = folder / path_from_utf8(name + "." + random_part() + ".part");
    std::error_code error;
    const NewFile result = create_new_private_file(candidate, error);
    if (result == NewFile::created) {
      return candidate;
    }
    if (result == NewFile::failed || attempt >= 100) {
      throw OSError(os_error_text(error, candidate));
    }
  }
}

// Deletes the temporary file on every way out, unless it was moved into place.
struct TemporaryFile {
  std::filesystem::path path;
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

std::string current_os_name(Platform platform) { return names_of(platform).launcher_os; }

std::string current_arch(const std::string& reported_machine_name) {
  const std::string name = ascii_lower(reported_machine_name);
  if (name == "x64" || name == "amd64" || name == "x86_64") {
    return "x64";
  }
  if (name == "arm64" || name == "aarch64") {
    return "arm64";
  }
  return name.empty() ? "unknown" : name;
}

std::string current_arch() { return current_arch(machine_name()); }

std::filesystem::path launcher_update_download_dir() {
  return std::filesystem::temp_directory_path() / "carrowind-launcher" / "updates";
}

namespace {

std::filesystem::path private_updates_folder(const std::filesystem::path& folder) {
  if (!make_private_folder(folder.parent_path()) || !make_private_folder(folder)) {
    throw OSError("The launcher update folder " + native_path_text(folder) + " is not private to this user");
  }
  return folder;
}

}  // namespace

std::filesystem::path prepare_launcher_update_download_dir() {
  const std::filesystem::path shared = launcher_update_download_dir();
  if (make_private_folder(shared.parent_path())) {
    return private_updates_folder(shared);
  }
  // On a temporary folder shared by several users, another one may have made the launcher's
  // folder first; this user's builds then go beside it, under the same rules.
  const std::optional<std::filesystem::path> own = own_folder_beside(shared.parent_path());
  return private_updates_folder(own ? *own / shared.filename() : shared);
}

std::string safe_file_name(const std::string& file_name) {
  const bool plain = !file_name.empty() && file_name.find_first_of("/\\") == std::string::npos && file_name != "." &&
                     file_name != ".." && !has_control_character(file_name) &&
                     path_from_utf8(file_name).filename() == path_from_utf8(file_name);
  if (!plain) {
    throw ValueError("Unsafe launcher artifact file name: " + file_name);
  }
  return file_name;
}

std::filesystem::path launcher_artifact_cache_path(const LauncherArtifact& artifact,
                                                   const std::filesystem::path& target_dir) {
  const std::string file = safe_file_name(artifact.file);
  return target_dir / artifact.sha256.substr(0, 16) / path_from_utf8(file);
}

bool verify_artifact_file(const std::filesystem::path& path, const LauncherArtifact& artifact) {
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      return false;
    }
    const auto size = std::filesystem::file_size(path, error);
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
    throw ValueError("Launcher update artifact " + artifact.file + " is not signed by its publisher");
  }
  if (!verify_file_signature(path, *artifact.signature, signing_public_key)) {
    throw ValueError("Launcher update artifact " + artifact.file + " has an invalid signature");
  }
}

void verify_launcher_build(const std::filesystem::path& path, const LauncherArtifact& artifact,
                           std::string_view signing_public_key) {
  if (!verify_artifact_file(path, artifact)) {
    throw ValueError("Launcher update artifact " + artifact.file + " no longer matches its manifest");
  }
  verify_launcher_build_signature(path, artifact, signing_public_key);
}

LauncherArtifact select_artifact(const LauncherUpdateManifest& manifest, const std::string& os_name,
                                 const std::string& arch) {
  const LauncherArtifact* first = nullptr;
  const LauncherArtifact* installer = nullptr;
  for (const LauncherArtifact& artifact : manifest.artifacts) {
    if (artifact.os != os_name || artifact.arch != arch) {
      continue;
    }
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
  std::string available;
  for (const LauncherArtifact& artifact : manifest.artifacts) {
    available += (available.empty() ? "" : ", ") + artifact.os + "/" + artifact.arch;
  }
  throw ValueError("No launcher update artifact for " + os_name + "/" + arch + "; available: " + available);
}

void ensure_openable(const std::filesystem::path& path, Platform platform) {
  // Windows decides by the name what a file is; elsewhere a program needs its execute bits.
  if (platform == Platform::windows) {
    return;
  }
  using std::filesystem::perms;
  std::error_code error;
  std::filesystem::permissions(path, perms::owner_exec | perms::group_exec | perms::others_exec,
                               std::filesystem::perm_options::add, error);
  if (error) {
    throw OSError(os_error_text(error, path));
  }
}

void open_launcher_update_artifact(const std::filesystem::path& path) {
  ensure_openable(path);
  open_with_shell(path);
}

LauncherUpdateManifest LauncherUpdateChecker::fetch_manifest(const std::string& manifest_url) {
  const std::string body = http_client.get(manifest_url, MANIFEST_TIME_LIMIT, MAX_MANIFEST_BYTES);
  nlohmann::json document;
  try {
    document = parse_json<nlohmann::json>(body);
  } catch (const JsonReadError& error) {
    if (error.reason == JsonReadError::Reason::too_deep) {
      throw ValueError("The launcher update manifest at " + url_for_messages(manifest_url) + " is nested too deeply");
    }
    throw ValueError("Invalid JSON in the launcher update manifest at " + url_for_messages(manifest_url));
  }
  return LauncherUpdateManifest::from_dict(document);
}

std::optional<LauncherUpdate> LauncherUpdateChecker::check(const std::string& manifest_url,
                                                           const std::string& current_version,
                                                           const std::string& os_name, const std::string& arch) {
  LauncherUpdateManifest manifest = fetch_manifest(manifest_url);
  if (!is_newer_version(manifest.version, current_version)) {
    return std::nullopt;
  }
  LauncherArtifact artifact =
      select_artifact(manifest, os_name.empty() ? current_os_name() : os_name, arch.empty() ? current_arch() : arch);
  return LauncherUpdate{std::move(manifest), std::move(artifact), current_version};
}

std::filesystem::path LauncherUpdateChecker::download_artifact(const LauncherArtifact& artifact,
                                                               const std::filesystem::path& target_dir,
                                                               const ProgressCallback& progress) {
  const std::filesystem::path target = launcher_artifact_cache_path(artifact, target_dir);
  create_folders(target.parent_path());
  if (verify_artifact_file(target, artifact)) {
    try {
      verify_launcher_build_signature(target, artifact, signing_public_key);
    } catch (const ValueError&) {
      // An unsigned or falsely signed build is not kept, whoever put it there.
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
      throw;
    }
    return target;
  }
  TemporaryFile temporary{create_temporary_file(target.parent_path(), artifact.file)};

  const DownloadedFile downloaded =
      download_to_file(http_client, artifact.url, ARTIFACT_TIME_LIMIT, temporary.path, artifact.file, artifact.size,
                       download_limit(artifact.size, artifact.sha256), [&](std::int64_t done, std::int64_t expected) {
                         if (progress) {
                           progress(artifact.file, done, expected);
                         }
                       });
  // What verify_artifact_file would find in the file, from the bytes as they were written.
  if ((artifact.size != 0 && downloaded.bytes != artifact.size) || downloaded.sha256 != artifact.sha256) {
    throw ValueError("Hash mismatch for launcher update artifact " + artifact.file);
  }
  verify_launcher_build_signature(temporary.path, artifact, signing_public_key);
  const std::error_code error = rename_file(temporary.path, target);
  if (error) {
    // Another launcher may have put the same verified build there first.
    if (is_refusal(error)) {
      if (verify_artifact_file(target, artifact)) {
        verify_launcher_build_signature(target, artifact, signing_public_key);
        return target;
      }
    }
    throw OSError(os_error_text(error, target));
  }
  ensure_openable(target);
  return target;
}

std::optional<LauncherUpdateDownload> LauncherUpdateChecker::check_and_download(const std::string& manifest_url,
                                                                                const std::string& current_version,
                                                                                const std::filesystem::path& target_dir,
                                                                                const ProgressCallback& progress) {
  std::optional<LauncherUpdate> update = check(manifest_url, current_version);
  if (!update) {
    return std::nullopt;
  }
  std::filesystem::path path = download_artifact(update->artifact, target_dir, progress);
  return LauncherUpdateDownload{std::move(*update), std::move(path)};
}

}  // namespace carrowind
