// Publishing a game build for the launcher: the files, the platform manifest that lists them
// and the channel's root manifest, laid out in a folder that a static file server serves; and
// checking a published distribution the way the launcher reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "site.hpp"
#include "update/release_trust.hpp"

namespace carrowind::publish {

// How long a signature holds unless the publisher says otherwise. A host that keeps serving an
// old release can hold players on it at most this long; the publisher re-signs (sign_document) at
// least this often, which a monthly routine with an offline key can keep.
inline constexpr std::chrono::hours DEFAULT_VALIDITY{24 * 30};

// Who signs what is published: each key (PEM) signs, and the signature holds for `valid_for`.
// No keys leaves the document unsigned, ready to be signed later where the key is.
struct Signing {
  std::vector<std::filesystem::path> keys;
  std::chrono::system_clock::duration valid_for = DEFAULT_VALIDITY;
};

// Files from this size on have their block index named in the manifest.
inline constexpr std::int64_t NAMED_BLOCK_INDEX_FROM = std::int64_t{256} << 10;

struct GameRelease {
  std::filesystem::path build_dir;
  std::string platform;            // windows, mac or linux
  std::string release_version;     // also the release's folder name
  std::filesystem::path site_dir;  // the folder the download host serves, when publishing to one
  std::string site_url;            // the URL at which the host serves the site
  // The channel's root manifest, relative to the site.
  std::string root_manifest = "game/latest/manifest.json";
  // Install-relative path of the game program, made executable by the launcher.
  std::optional<std::string> executable;
  // Files from this size on get a block index, so that a launcher fetches only the blocks it
  // lacks; 0 gives every file one. Those from NAMED_BLOCK_INDEX_FROM on are named in the manifest
  // with their index's size and digest, where earlier launchers look for them; the others
  // lie where the manifest's "blockIndexFolder" says, which costs the manifest nothing a file.
  std::int64_t block_index_from = std::int64_t{4} << 10;
  // The block size of every index; none chooses one for each file (automatic_block_size).
  std::optional<std::uint32_t> block_size;
  // The channel the release is published on; a launcher on another channel refuses it.
  std::string channel = "prod";
  Signing signing;
  // Only the platform's files and manifest; the root manifest stays as it is until the release's
  // last platform is published.
  bool stage = false;
};

struct PublishedRelease {
  std::string platform_manifest_key;  // under the site
  // Where they are when published to a folder.
  std::filesystem::path platform_manifest;
  std::filesystem::path root_manifest;
  std::string root_manifest_url;
  int files = 0;
  std::int64_t bytes = 0;
};

// Puts the build's files under <site>/game/releases/<version>/<platform>/files, the block indexes
// of the large ones under .../blocks, then that folder's manifest.json. Unless staged, then puts
// the channel's root manifest, signed, naming and pinning every platform published for the
// release, with a sequence one above the root it replaces. Throws DataError for a build the
// launcher would refuse (unsafe or colliding paths, links leading out of the build) before
// anything is written, and for a root that would drop a platform the live release offers.
PublishedRelease publish_game(const GameRelease& release, Site& site);
// The same into the folder `release.site_dir`, hard-linking the files where it can.
PublishedRelease publish_game(const GameRelease& release);

struct LauncherBuild {
  std::filesystem::path file;
  std::string os;    // windows, macos or linux
  std::string arch;  // x64, arm64, ...
  std::string kind = "portable";
  bool primary = false;
};

struct LauncherRelease {
  std::string version;
  std::string tag;  // defaults to "v" + version
  std::vector<LauncherBuild> builds;
  std::filesystem::path site_dir;  // when publishing to a folder
  std::string site_url;
  std::string manifest = "launcher/latest/launcher-manifest.json";  // relative to the site
  // The publisher's Ed25519 keys: each build's signature goes into the manifest, which is signed
  // as a whole too.
  Signing signing;
};

struct PublishedLauncher {
  std::filesystem::path manifest;  // where it is when published to a folder
  std::string manifest_url;
};

// Puts the builds at <site>/launcher/releases/<version>/, then the launcher update manifest
// (size and SHA-256 computed), checked by the same rules the launcher applies.
PublishedLauncher publish_launcher(const LauncherRelease& release, Site& site);
// The same into the folder `release.site_dir`.
PublishedLauncher publish_launcher(const LauncherRelease& release);

struct VerifyReport {
  int files = 0;
  std::int64_t bytes = 0;
  std::vector<std::string> problems;  // one line each
  // For a release checked against its publisher's keys: its sequence and expiry.
  std::optional<std::string> signed_release;
};

// Signs the document in `file` (a root manifest or launcher manifest written by this tool) again,
// with a sequence one higher and a new expiry, without touching what it names. Gives the new
// sequence.
std::int64_t sign_document(const std::filesystem::path& file, const Signing& signing);
// The same for the document at `key` of `site`, `named` so in messages.
std::int64_t sign_document(Site& site, const std::string& key, const Signing& signing, const std::string& named);

// Fetches the distribution at `root_manifest_url` as a launcher with `trust` does (signature,
// channel, expiry and pins when it has keys) and checks every file's size and SHA-256 without
// storing it.
VerifyReport verify_distribution(const std::string& root_manifest_url, const std::string& platform, HttpClient& http,
                                 const ReleaseTrust& trust = {});

}  // namespace carrowind::publish
