#include "publish.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "os/local_time.hpp"
#include "self_update/launcher_update_manifest.hpp"
#include "self_update/semver.hpp"
#include "self_update/update_folder.hpp"
#include "signing/signature.hpp"
#include "signing/signed_document.hpp"
#include "update/blocks/block_index.hpp"
#include "update/patcher.hpp"
#include "manifest_diff.hpp"
#include "site.hpp"

namespace carrowind::publish {
namespace {

// One file to publish: `path` is the name players get, while `source` is where the bytes are read,
// which differs when the entry is a symbolic link.
struct BuildFile {
  std::string path;  // with '/'
  std::filesystem::path source;
  std::int64_t size = 0;
};

// Where a release's files, indexes and manifests lie on the site.
std::string release_folder(const std::string& version) { return "game/releases/" + version; }

// Goes through u8string because string() would use the system's code page on Windows; the generic
// form gives '/' on every platform, as keys and manifests need.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// Compares names without touching the disk, so both paths must be resolved beforehand. With folder
// /b, /b/x gives "x" and is inside, /c/x gives "../c/x" and is not, and /b itself gives ".", which
// is refused too. Paths with different roots give an empty result.
bool is_inside(const std::filesystem::path& location, const std::filesystem::path& folder) {
  const std::filesystem::path relative = location.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Refuses what the launcher would refuse or store elsewhere than the build has it.
void check_path(const std::string& path) {
  if (path.find('\\') != std::string::npos) {
    throw DataError("Refusing " + path + ": a backslash is a folder separator to the launcher");
  }
  // The comparison with the trimmed text catches a blank at either end of the whole path, in
  // addition to whatever the component rules refuse.
  const auto components = manifest_path_components(path);
  if (!components || trim(path) != path) {
    throw DataError("Refusing " + path + ": the launcher would not install it under this name");
  }
}

// Lists the files below the folder or throws at the first one that cannot be published. It only
// reads, so a refused build has changed nothing on the site.
std::vector<BuildFile> collect_build(const std::filesystem::path& build_dir) {
  // Resolving the root first lets the resolved link targets below be compared with it; otherwise a
  // build folder reached through a link would make its own inner links look like outside ones.
  const std::filesystem::path root = std::filesystem::canonical(build_dir);
  std::vector<BuildFile> files;
  std::map<std::string, std::string> folded;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string path = utf8(entry.path().lexically_relative(root));
    std::filesystem::path source = entry.path();
    // This test must come before is_directory, which follows links: a link to a folder would
    // otherwise be skipped silently instead of refused.
    if (entry.is_symlink()) {
      const std::filesystem::path target = std::filesystem::weakly_canonical(entry.path());
      if (!is_inside(target, root)) {
        throw DataError("Refusing " + path + ": a symbolic link out of the build folder");
      }
      if (std::filesystem::is_directory(target)) {
        throw DataError("Refusing " + path + ": a symbolic link to a folder");
      }
      // The entry keeps the link's name but is read from the file behind it, so what is published
      // is the content and not a link.
      source = target;
    } else if (entry.is_directory()) {
      continue;
    }
    // A link whose target is missing ends up here as well, since nothing regular exists at its
    // source.
    if (!std::filesystem::is_regular_file(source)) {
      throw DataError("Refusing " + path + ": not a regular file");
    }
    check_path(path);
    // Windows and macOS fold letter case, so two such names would be one file there.
    const auto [existing, added] = folded.emplace(ascii_lower(path), path);
    // A failed emplace leaves the first name in the map, so the message can show both.
    // "Readme.txt" and "README.txt" both fold to "readme.txt", and the second one met is refused.
    if (!added) {
      throw DataError("Refusing " + path + ": it differs from " + existing->second + " only in letter case");
    }
    files.push_back({path, source, static_cast<std::int64_t>(std::filesystem::file_size(source))});
  }
  // Directory iteration has no defined order; sorting by path gives the same build the same
  // manifest order each time.
  std::sort(files.begin(), files.end(), [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
  return files;
}

// The document at `key` as this tool wrote it, when there is one.
std::optional<nlohmann::ordered_json> existing_document(Site& site, const std::string& key) {
  // A missing object, text that does not parse and JSON that is not an object all give nothing, so
  // callers handle one case: no document to replace.
  const std::optional<std::string> text = site.read(key);
  std::optional<nlohmann::ordered_json> document = text ? parse_json_document(*text) : std::nullopt;
  if (!document || !document->is_object()) {
    return std::nullopt;
  }
  return document;
}

// The sequence of the document a new publish replaces: its signed one, or none yet.
std::int64_t sequence_of(const std::optional<nlohmann::ordered_json>& document) {
  // Content without an integer sequence counts as 0, which makes 1 the lowest sequence that
  // next_sequence could ask for before it looks at the clock.
  const auto content = document ? signed_content_of(*document) : std::nullopt;
  if (!content || !content->contains("sequence") || !(*content)["sequence"].is_number_integer()) {
    return 0;
  }
  return (*content)["sequence"].get<std::int64_t>();
}

// Above the document it replaces, and never below the clock's seconds: a studio whose root
// manifest was lost (a new host, a folder restored from an old backup) still publishes above what
// its players took before, which they would otherwise refuse.
std::int64_t next_sequence(const std::optional<nlohmann::ordered_json>& replaced) {
  // If the old sequence is 1700000000 and the clock says 1700000050, the result is 1700000050. If
  // the clock still says 1700000000, the result is 1700000001, so two publishes within one second
  // still go up.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return std::max(sequence_of(replaced) + 1, static_cast<std::int64_t>(now.time_since_epoch().count()));
}

// Sets the three fields that the signature has to cover, so it must run before
// write_signed_document. On content that has them already, as when re-signing, they are
// overwritten in place and keep their position.
void stamp(nlohmann::ordered_json& content, const std::string& channel, std::int64_t sequence, const Signing& signing) {
  content["channel"] = channel;
  content["sequence"] = sequence;
  // Validity counts from now, not from the previous expiry: with the default of 720 hours a
  // document signed today expires in 30 days, however often it was signed before.
  content["expires"] =
      expiry_text(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + signing.valid_for));
}

// Every platform published so far under the release's folder, with its manifest's text.
std::map<std::string, std::string> staged_platforms(Site& site, const std::string& releases_path) {
  std::map<std::string, std::string> platforms;
  // The names are those publish_game accepts. A manifest.json marks a platform as complete,
  // because publish_game puts it only after that platform's files and indexes.
  for (const char* platform : {"windows", "mac", "linux"}) {
    if (std::optional<std::string> text = site.read(releases_path + "/" + platform + "/manifest.json")) {
      // The text is kept exactly as read, since the root pins its size and digest; parsing and
      // writing it again could change the bytes.
      platforms.emplace(platform, std::move(*text));
    }
  }
  return platforms;
}

// The digests of a release's block indexes that its manifest does not name, by file path, for the
// next publish to copy those of unchanged files rather than send them again. No launcher reads it.
constexpr const char* UNNAMED_INDEXES = "block-index-digests.json";

// The objects of the live release, by their SHA-256: its files and block indexes on every
// platform, which a bucket copies into a new release instead of uploading them again.
std::map<std::string, std::string> live_objects(Site& site, const std::optional<nlohmann::ordered_json>& live) {
  std::map<std::string, std::string> keys;
  if (!live || !live->contains("releaseVersion") || !(*live)["releaseVersion"].is_string() ||
      !live->contains("platforms") || !(*live)["platforms"].is_object()) {
    return keys;
  }
  const std::string version = (*live)["releaseVersion"].get<std::string>();
  for (const auto& [platform, unused] : (*live)["platforms"].items()) {
    const std::string folder = release_folder(version) + "/" + platform;
    const std::optional<nlohmann::ordered_json> manifest = existing_document(site, folder + "/manifest.json");
    if (!manifest) {
      continue;
    }
    const auto sha256_of = [](const nlohmann::ordered_json& entry) -> std::optional<std::string> {
      return entry.is_object() && entry.contains("sha256") && entry["sha256"].is_string()
                 ? std::optional(entry["sha256"].get<std::string>())
                 : std::nullopt;
    };
    if (manifest->contains("files") && (*manifest)["files"].is_array()) {
      for (const auto& entry : (*manifest)["files"]) {
        if (const auto sha256 = sha256_of(entry); sha256 && entry.contains("path") && entry["path"].is_string()) {
          keys.emplace(*sha256, folder + "/files/" + entry["path"].get<std::string>());
        }
      }
    }
    if (manifest->contains("blockIndexes") && (*manifest)["blockIndexes"].is_object()) {
      for (const auto& [path, entry] : (*manifest)["blockIndexes"].items()) {
        if (const auto sha256 = sha256_of(entry)) {
          keys.emplace(*sha256, folder + "/blocks/" + path + ".blocks");
        }
      }
    }
    if (const std::optional<nlohmann::ordered_json> unnamed = existing_document(site, folder + "/" + UNNAMED_INDEXES)) {
      for (const auto& [path, sha256] : unnamed->items()) {
        if (sha256.is_string()) {
          keys.emplace(sha256.get<std::string>(), folder + "/blocks/" + path + ".blocks");
        }
      }
    }
  }
  return keys;
}

// Wraps text made in memory as an object. Size and digest are taken before the text is moved into
// the object, and that order has to stay.
SiteObject document_object(std::string key, std::string text, bool live) {
  SiteObject object;
  object.key = std::move(key);
  object.size = static_cast<std::int64_t>(text.size());
  object.sha256 = sha256_hex(text);
  object.bytes = std::move(text);
  object.live = live;
  object.json = true;
  return object;
}

// A launcher that kept the live release's manifest of `platform` fetches the new one, `text`, as
// the lines that changed: the delta is put beside the new manifest, and named with the manifest
// it applies to. Nothing where the live release has no such manifest, or the delta would not be
// much smaller than the manifest.
std::optional<nlohmann::ordered_json> delta_from_live(Site& site, const std::optional<nlohmann::ordered_json>& live,
                                                      const std::string& site_url, const std::string& releases_path,
                                                      const std::string& platform, const std::string& text) {
  if (!live || !live->contains("releaseVersion") || !(*live)["releaseVersion"].is_string() ||
      !live->contains("platforms") || !(*live)["platforms"].is_object() || !(*live)["platforms"].contains(platform)) {
    return std::nullopt;
  }
  const nlohmann::ordered_json& pinned = (*live)["platforms"][platform];
  if (!pinned.is_object() || !pinned.contains("sha256") || !pinned["sha256"].is_string()) {
    return std::nullopt;
  }
  const std::string live_key =
      release_folder((*live)["releaseVersion"].get<std::string>()) + "/" + platform + "/manifest.json";
  const std::optional<std::string> live_text = site.read(live_key);
  if (!live_text || sha256_hex(*live_text) != pinned["sha256"].get<std::string>() || *live_text == text) {
    return std::nullopt;
  }
  std::optional<std::string> delta = manifest_delta(*live_text, text);
  if (!delta) {
    return std::nullopt;
  }
  SiteObject object =
      document_object(releases_path + "/" + platform + "/manifest-delta.jsonl", std::move(*delta), false);
  nlohmann::ordered_json reference = {{"from", pinned["sha256"].get<std::string>()},
                                      {"url", site_url + "/" + object.key},
                                      {"size", object.size},
                                      {"sha256", object.sha256}};
  site.put({std::move(object)});
  return reference;
}

// The root manifest of the release: each platform published for it, pinned by its manifest's size
// and SHA-256, and signed. A root that would leave players of a platform without a release is
// refused: its platforms are staged one by one and the last publish makes them live together.
void write_root(const GameRelease& release, const std::string& version, Site& site,
                const std::optional<nlohmann::ordered_json>& live) {
  const std::string site_url(without_trailing_slashes(release.site_url));
  const std::string releases_path = release_folder(version);
  const std::map<std::string, std::string> staged = staged_platforms(site, releases_path);
  if (live && live->contains("platforms") && (*live)["platforms"].is_object()) {
    for (const auto& [platform, entry] : (*live)["platforms"].items()) {
      if (!staged.contains(platform)) {
        throw DataError("Release " + version + " has no " + platform + " build, which the live release offers: " +
                        "publish each platform of a release with --stage, and the last one without");
      }
    }
  }
  nlohmann::ordered_json content;
  content["releaseVersion"] = version;
  for (const auto& [platform, text] : staged) {
    nlohmann::ordered_json& entry = content["platforms"][platform];
    entry = {{"manifestUrl", site_url + "/" + releases_path + "/" + platform + "/manifest.json"},
             {"size", text.size()},
             {"sha256", sha256_hex(text)}};
    if (std::optional<nlohmann::ordered_json> delta =
            delta_from_live(site, live, site_url, releases_path, platform, text)) {
      entry["delta"] = std::move(*delta);
    }
  }
  stamp(content, release.channel, next_sequence(live), release.signing);
  site.put({document_object(release.root_manifest, write_signed_document(content, release.signing.keys), true)});
}

}  // namespace

// Runs the general overload on a folder site, then fills in the local paths, which that overload
// leaves empty because a site need not be a folder.
PublishedRelease publish_game(const GameRelease& release) {
  const std::unique_ptr<Site> site = folder_site(release.site_dir);
  PublishedRelease published = publish_game(release, *site);
  published.platform_manifest = release.site_dir / path_from_utf8(published.platform_manifest_key);
  published.root_manifest = release.site_dir / path_from_utf8(release.root_manifest);
  return published;
}

PublishedRelease publish_game(const GameRelease& release, Site& site) {
  if (release.platform != "windows" && release.platform != "mac" && release.platform != "linux") {
    throw DataError("Unknown platform " + release.platform + " (windows, mac or linux)");
  }
  const std::string version(trim(release.release_version));
  if (version.empty() || version != release.release_version || version.find_first_of("/\\") != std::string::npos ||
      version == "." || version == "..") {
    throw DataError("The release version must be a plain folder name: " + release.release_version);
  }
  if (release.executable) {
    check_path(*release.executable);
  }
  const std::vector<BuildFile> files = collect_build(release.build_dir);

  const std::string release_path = release_folder(version) + "/" + release.platform;
  const std::string site_url(without_trailing_slashes(release.site_url));
  const std::string files_url = site_url + "/" + release_path + "/files";

  if (release.block_size && (*release.block_size < MIN_BLOCK_SIZE || *release.block_size > MAX_BLOCK_SIZE)) {
    throw DataError("The block size must be from " + std::to_string(MIN_BLOCK_SIZE) + " to " +
                    std::to_string(MAX_BLOCK_SIZE) + " bytes");
  }
  // Every index's block size is checked before anything is written, so that a refused release
  // leaves no files of its own behind.
  const auto block_size_of = [&release](const BuildFile& file) {
    return release.block_size.value_or(automatic_block_size(file.size));
  };
  const auto gets_index = [&release](const BuildFile& file) {
    return file.size > 0 && file.size >= release.block_index_from;
  };
  for (const BuildFile& file : files) {
    if (gets_index(file) && file.size > static_cast<std::int64_t>(MAX_BLOCKS) * block_size_of(file)) {
      throw DataError("Blocks of " + std::to_string(block_size_of(file)) + " bytes are too small for " + file.path +
                      ": a launcher takes at most " + std::to_string(MAX_BLOCKS) + " blocks a file");
    }
  }

  // The files go as the site asks for them, each with its digest and, where it gets one, its block
  // index worked out then: on several threads, overlapping what goes out already. What the
  // manifest says of each file is kept in its own place, in the build's order.
  struct Worked {
    std::string sha256;
    std::int64_t index_size = 0;
    std::string index_sha256;
  };
  std::vector<Worked> worked(files.size());
  SiteStep step;
  step.prefix = release_path + "/";
  std::atomic<std::size_t> next_file{0};
  for (const BuildFile& file : files) {
    step.objects += gets_index(file) ? 2 : 1;
    step.bytes += file.size;
    if (gets_index(file)) {
      step.bytes += block_index_bytes(file.size, block_size_of(file));
    }
  }
  step.next = [&]() -> std::vector<SiteObject> {
    const std::size_t i = next_file++;
    if (i >= files.size()) {
      return {};
    }
    const BuildFile& file = files[i];
    std::vector<SiteObject> objects(1);
    objects[0].key = release_path + "/files/" + file.path;
    objects[0].file = file.source;
    objects[0].size = file.size;
    if (gets_index(file)) {
      IndexedFile indexed = index_file(file.source, block_size_of(file));
      objects[0].sha256 = std::move(indexed.sha256);
      SiteObject index = document_object(release_path + "/blocks/" + file.path + ".blocks",
                                         serialize_block_index(indexed.index), false);
      index.json = false;
      worked[i].index_size = index.size;
      worked[i].index_sha256 = index.sha256;
      objects.push_back(std::move(index));
    } else {
      objects[0].sha256 = sha256_file(file.source);
    }
    worked[i].sha256 = objects[0].sha256;
    return objects;
  };

  // First every file and block index, then the platform manifest that names them, then the root
  // that names the platform manifest: a publish stopped anywhere before the root leaves players
  // on the live release, whole, and the same publish run again finishes the job.
  const std::optional<nlohmann::ordered_json> live = existing_document(site, release.root_manifest);
  step.keys_by_sha256 = live_objects(site, live);
  site.put(step);

  PublishedRelease published;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  nlohmann::ordered_json block_indexes = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const BuildFile& file = files[i];
    if (gets_index(file) && file.size >= NAMED_BLOCK_INDEX_FROM) {
      const std::string index_path = "blocks/" + file.path + ".blocks";
      block_indexes[file.path] = {{"url", site_url + "/" + release_path + "/" + url_path_of(index_path)},
                                  {"size", worked[i].index_size},
                                  {"sha256", worked[i].index_sha256}};
    }
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = worked[i].sha256;
    // A path its URL spells otherwise (a blank, "#", "%", a letter outside ASCII) also gets that
    // URL of its own, so that whatever reads the manifest finds the file without encoding it.
    if (const std::string url_path = url_path_of(file.path); url_path != file.path) {
      entry["url"] = files_url + "/" + url_path;
    }
    entries.push_back(entry);
    ++published.files;
    published.bytes += file.size;
  }

  nlohmann::ordered_json unnamed_indexes = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (gets_index(files[i]) && files[i].size < NAMED_BLOCK_INDEX_FROM) {
      unnamed_indexes[files[i].path] = worked[i].index_sha256;
    }
  }
  if (!unnamed_indexes.empty()) {
    site.put({document_object(release_path + "/" + UNNAMED_INDEXES,
                              format_json_document(unnamed_indexes, LineBreak::lf), false)});
  }

  nlohmann::ordered_json platform_manifest;
  platform_manifest["version"] = version;
  platform_manifest["releaseVersion"] = version;
  platform_manifest["platform"] = release.platform;
  platform_manifest["baseUrl"] = files_url;
  if (release.executable) {
    platform_manifest["executable"] = *release.executable;
  }
  if (!block_indexes.empty()) {
    platform_manifest["blockIndexes"] = block_indexes;
  }
  if (release.block_index_from < NAMED_BLOCK_INDEX_FROM) {
    platform_manifest["blockIndexFolder"] = {{"url", site_url + "/" + release_path + "/blocks"},
                                             {"from", std::max<std::int64_t>(release.block_index_from, 1)}};
  }
  platform_manifest["files"] = entries;
  published.platform_manifest_key = release_path + "/manifest.json";
  site.put({document_object(published.platform_manifest_key, format_json_document(platform_manifest, LineBreak::lf),
                            false)});

  published.root_manifest_url = site_url + "/" + release.root_manifest;
  if (!release.stage) {
    write_root(release, version, site, live);
  }
  return published;
}

PublishedLauncher publish_launcher(const LauncherRelease& release) {
  const std::unique_ptr<Site> site = folder_site(release.site_dir);
  PublishedLauncher published = publish_launcher(release, *site);
  published.manifest = release.site_dir / path_from_utf8(release.manifest);
  return published;
}

PublishedLauncher publish_launcher(const LauncherRelease& release, Site& site) {
  // The result is not used; the call is there to stop a version that does not parse.
  parse_semver(release.version);
  // Checked apart from the version's syntax because the text also becomes a folder in keys and
  // URLs.
  if (release.version.find_first_of("/\\ ") != std::string::npos) {
    throw DataError("The launcher version must be a plain folder name: " + release.version);
  }
  if (release.builds.empty()) {
    throw DataError("Give at least one launcher build");
  }
  const std::string site_url(without_trailing_slashes(release.site_url));
  const std::string folder = "launcher/releases/" + release.version;
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  std::vector<SiteObject> builds;
  for (const LauncherBuild& build : release.builds) {
    // One cleaned name serves the key, the manifest and the URL, so the three agree even when the
    // file on disk is called something else.
    const std::string name = safe_file_name(utf8(build.file.filename()));
    if (!std::filesystem::is_regular_file(build.file)) {
      throw DataError("Not a file: " + native_path_text(build.file));
    }
    SiteObject object;
    object.key = folder + "/" + name;
    object.file = build.file;
    object.size = static_cast<std::int64_t>(std::filesystem::file_size(build.file));
    object.sha256 = sha256_file(build.file);
    nlohmann::ordered_json artifact;
    artifact["os"] = build.os;
    artifact["arch"] = build.arch;
    artifact["kind"] = build.kind;
    artifact["primary"] = build.primary;
    artifact["file"] = name;
    artifact["url"] = site_url + "/" + folder + "/" + url_path_of(name);
    artifact["size"] = object.size;
    artifact["sha256"] = object.sha256;
    // Each build is signed with the first key alone, while the manifest as a whole is signed with
    // all of them. Without keys the member is absent.
    if (!release.signing.keys.empty()) {
      artifact["signature"] = sign_file(build.file, release.signing.keys.front());
    }
    artifacts.push_back(artifact);
    // The object is moved only after the artifact has taken its size and digest.
    builds.push_back(std::move(object));
  }
  const std::tm utc = utc_time_now();
  // The text is 20 characters, as in 2030-01-02T03:04:05Z, and needs 21 bytes with its terminator.
  char generated_at[32];
  std::strftime(generated_at, sizeof generated_at, "%Y-%m-%dT%H:%M:%SZ", &utc);
  nlohmann::ordered_json manifest;
  manifest["version"] = release.version;
  manifest["tag"] = release.tag.empty() ? "v" + release.version : release.tag;
  manifest["generatedAt"] = generated_at;
  manifest["artifacts"] = artifacts;
  // The launcher's own rules, so a manifest it would refuse is never published.
  LauncherUpdateManifest::from_dict(nlohmann::json::parse(manifest.dump()));

  // The builds first, then the manifest that names them.
  site.put(builds);
  PublishedLauncher published{{}, site_url + "/" + release.manifest};
  // The sequence is read from the manifest still in place, so this must come before the put that
  // replaces it.
  stamp(manifest, LAUNCHER_MANIFEST_CHANNEL, next_sequence(existing_document(site, release.manifest)), release.signing);
  site.put({document_object(release.manifest, write_signed_document(manifest, release.signing.keys), true)});
  return published;
}

// Treats the file's own folder as the site and its name as the key, and passes the full path along
// only for messages.
std::int64_t sign_document(const std::filesystem::path& file, const Signing& signing) {
  const std::unique_ptr<Site> site = folder_site(file.parent_path());
  return sign_document(*site, utf8(file.filename()), signing, native_path_text(file));
}

// Reads the document, replaces its stamp, signs it and puts it back under the same key. Nothing is
// written if the keys are missing or the document is not recognised.
std::int64_t sign_document(Site& site, const std::string& key, const Signing& signing, const std::string& named) {
  if (signing.keys.empty()) {
    throw DataError("Give the signing key");
  }
  const std::optional<nlohmann::ordered_json> document = existing_document(site, key);
  std::optional<nlohmann::ordered_json> content = document ? signed_content_of(*document) : std::nullopt;
  // The channel is required because it is carried over unchanged: the caller does not give one,
  // and a launcher refuses a release from another channel.
  if (!content || !content->contains("channel") || !(*content)["channel"].is_string()) {
    throw DataError(named + " is not a manifest published by carrowind-publish");
  }
  const std::int64_t sequence = next_sequence(document);
  stamp(*content, (*content)["channel"].get<std::string>(), sequence, signing);
  site.put({document_object(key, write_signed_document(*content, signing.keys), true)});
  return sequence;
}

// Problems with a single file are collected in the report, while a failure to fetch or accept the
// manifests throws, as there would be nothing to check.
VerifyReport verify_distribution(const std::string& root_manifest_url, const std::string& platform, HttpClient& http,
                                 const ReleaseTrust& trust) {
  // Nothing is installed: the patcher only reads manifests and builds URLs here.
  Patcher patcher(std::filesystem::temp_directory_path(), http);
  // Must be set before the fetch below, which applies it.
  patcher.release_trust = trust;
  const Manifest manifest = patcher.fetch_platform_manifest(root_manifest_url, platform);
  VerifyReport report;
  // The root is fetched once more here just to report its sequence and expiry.
  if (!trust.public_keys.empty()) {
    const SignedContent release = open_signed_release(patcher._fetch_json(root_manifest_url).document,
                                                      root_manifest_url, trust, std::chrono::system_clock::now());
    report.signed_release =
        "sequence " + std::to_string(release.sequence) + ", expires " + expiry_text(release.expires);
  }
  for (const ManifestFile& file : manifest.files) {
    ++report.files;
    // A stand-by label such as "entry 3", used in the problem line when reading the path itself
    // throws.
    std::string path = "entry " + std::to_string(report.files);
    try {
      path = file.path.get();
      // Called for the exception it raises on a path the patcher will not accept; the returned
      // location is not needed.
      patcher._target_path(path);
      const std::int64_t size = file.size.get();
      Sha256 digest;
      std::int64_t received = 0;
      // Each piece is hashed and counted as it arrives, so a large file is never held whole in
      // memory.
      http.get_stream(
          Patcher::_resolve_url(manifest, file), TransferLimits{}.file, [](const HttpResponseHead&) {},
          [&](std::string_view piece) {
            digest.update(piece);
            received += static_cast<std::int64_t>(piece.size());
          });
      report.bytes += received;
      const std::string actual = digest.hex_digest();
      // Size and digest are compared separately, so one damaged file can add two lines.
      if (size != received) {
        report.problems.push_back(path + ": size " + std::to_string(received) + " differs from the manifest's " +
                                  std::to_string(size));
      }
      if (!file.sha256.matches(actual)) {
        report.problems.push_back(path + ": SHA-256 " + actual + " differs from the manifest's " +
                                  (file.sha256.has_text() ? file.sha256.text() : "(not a text)"));
      }
    } catch (const std::exception& error) {
      // A failed download or malformed entry becomes one line and the loop goes on, so a single
      // run reports on every file.
      report.problems.push_back(path + ": " + error.what());
    }
  }
  return report;
}

}  // namespace carrowind::publish
