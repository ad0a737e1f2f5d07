// carrowind-publish: publishes a game build for the launcher and checks a published one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "base/paths.hpp"
#include "net/http.hpp"
#include "update/blocks/block_index.hpp"
#include "update/patcher.hpp"
#include "bucket.hpp"
#include "bucket_site.hpp"
#include "options.hpp"
#include "os/system.hpp"
#include "publish.hpp"
#include "sizes.hpp"
#include "upload_progress.hpp"

namespace {

using carrowind::publish::Options;
using carrowind::publish::parse_options;

// Goes to stderr with exit code 2 when the command is absent or unknown or its options are
// refused. Listing an option here does not make it accepted: that takes its name in the sets
// main() hands to parse_options.
constexpr const char* USAGE =
    "usage:\n"
    "  carrowind-publish game --platform windows|mac|linux --build DIR [--platform P --build DIR ...]\n"
    "                         --release VERSION --site DIR|s3://BUCKET[/PREFIX] --site-url URL\n"
    "                         [--root game/latest/manifest.json] [--channel prod]\n"
    "                         [--signing-key ED25519-PRIVATE-KEY.pem] [--expires DAYS] [--stage]\n"
    "                         [--executable PATH] [--block-index-from BYTES] [--block-size BYTES] [--ca-file FILE]\n"
    "  carrowind-publish launcher --version VERSION --site DIR|s3://BUCKET[/PREFIX] --site-url URL\n"
    "                             --build os=linux,arch=x64,file=PATH[,kind=installer][,primary=true] ...\n"
    "                             [--tag TAG] [--manifest launcher/latest/launcher-manifest.json]\n"
    "                             [--signing-key ED25519-PRIVATE-KEY.pem] [--expires DAYS] [--ca-file FILE]\n"
    "  carrowind-publish sign --manifest FILE|KEY [--site s3://BUCKET[/PREFIX] [--ca-file FILE]]\n"
    "                         --signing-key ED25519-PRIVATE-KEY.pem [--expires DAYS]\n"
    "  A bucket is reached at AWS_ENDPOINT_URL (else Amazon's own in AWS_REGION) with AWS_ACCESS_KEY_ID,\n"
    "  AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.\n"
    "  carrowind-publish verify --manifest-url URL --platform windows|mac|linux [--ca-file FILE]\n"
    "                           [--public-keys BASE64[,BASE64]] [--channel prod]\n";

// Reads one --build value of the launcher command, cutting it at each comma and each field at its
// first '='. A value may thus hold '=' ("file=a=b" gives the path "a=b") but no comma. A key given
// twice keeps its last value, and keys left out keep the defaults of LauncherBuild.
carrowind::publish::LauncherBuild launcher_build(const std::string& description) {
  carrowind::publish::LauncherBuild build;
  std::size_t start = 0;
  while (start < description.size()) {
    // With no comma left, find() gives npos, which min() turns into the end of the text. In
    // "os=mac,arch=x64" (15 characters) the first field ends at 6, the second runs from 7 to 15,
    // and start becomes 16, which ends the loop.
    const std::size_t comma = std::min(description.find(',', start), description.size());
    const std::string field = description.substr(start, comma - start);
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) {
      throw std::invalid_argument("--build wants key=value pairs: " + description);
    }
    const std::string key = field.substr(0, equals);
    const std::string value = field.substr(equals + 1);
    if (key == "os") {
      build.os = value;
    } else if (key == "arch") {
      build.arch = value;
    } else if (key == "file") {
      build.file = carrowind::path_from_utf8(value);
    } else if (key == "kind") {
      build.kind = value;
    } else if (key == "primary") {
      // Only the exact text "true" sets it; "True" or "1" leaves the build not primary.
      build.primary = value == "true";
    } else {
      throw std::invalid_argument("unknown --build key " + key);
    }
    start = comma + 1;
  }
  return build;
}

// Asks only whether the option was given, so an empty value passes. The exception ends in main()
// as the message, the usage text and exit code 2.
std::string required(const Options& options, const std::string& name) {
  if (!options.has(name)) {
    throw std::invalid_argument("--" + name + " is required");
  }
  return options.at(name);
}

// The site --site names: a folder, or a bucket reached with the endpoint and credentials of the
// environment.
class OpenedSite {
 public:
  // Lets bucket_location() decide: where it gives a location the site is a bucket, otherwise the
  // text is taken as a folder's path. BucketSite keeps references to bucket_ and progress_, so
  // both are built before it, and an OpenedSite must stay where it was built for as long as its
  // site is used.
  explicit OpenedSite(const Options& options) {
    const std::string site = required(options, "site");
    if (const std::optional<carrowind::publish::BucketLocation> location = carrowind::publish::bucket_location(site)) {
      carrowind::HttpClientOptions http_options;
      if (options.has("ca-file")) {
        http_options.ca_file = carrowind::path_from_utf8(options.at("ca-file"));
      }
      http_.emplace(http_options);
      bucket_.emplace(*location, carrowind::publish::bucket_access(location->bucket, &carrowind::environment_variable),
                      *http_);
      progress_.emplace(&std::cout, carrowind::output_is_terminal());
      site_ = std::make_unique<carrowind::publish::BucketSite>(*bucket_, *progress_);
      // folder_ stays empty for a bucket, so callers that copy folder() into site_dir hand on an
      // empty path.
      return;
    }
    if (options.has("ca-file")) {
      // A folder is written without any request, so the option is refused rather than silently
      // ignored.
      throw std::invalid_argument("--ca-file is for the endpoint of a bucket");
    }
    folder_ = carrowind::path_from_utf8(site);
    site_ = carrowind::publish::folder_site(folder_);
  }

  carrowind::publish::Site& site() { return *site_; }
  const std::filesystem::path& folder() const { return folder_; }

  // What went to a bucket, and what did not need to.
  void report() const {
    if (!bucket_) {
      return;
    }
    // BucketSite::put adds to these totals and never resets them. When a game is published for two
    // platforms, the second report therefore counts the objects of both.
    const carrowind::publish::SiteTotals& totals = site_->totals();
    std::cout << "To " << bucket_->location().text() << ": " << totals.uploaded << " uploaded ("
              << carrowind::publish::size_text(totals.bytes_uploaded) << ", " << totals.bytes_uploaded << " bytes), "
              << totals.copied << " copied in the bucket, " << totals.unchanged << " unchanged\n";
  }

 private:
  // The order of these members matters: they are destroyed from the last to the first, so site_
  // goes before the progress and the bucket it refers to, and the bucket before the client it was
  // given.
  std::optional<carrowind::HttpClient> http_;
  std::optional<carrowind::publish::Bucket> bucket_;
  std::optional<carrowind::publish::UploadProgress> progress_;
  std::filesystem::path folder_;
  std::unique_ptr<carrowind::publish::Site> site_;
};

// Without --signing-key the list of keys stays empty, which the publishing commands accept and
// sign() refuses. The key files are only named here, not opened.
carrowind::publish::Signing signing(const Options& options) {
  carrowind::publish::Signing signing;
  for (const std::string& key : options.all("signing-key")) {
    signing.keys.push_back(carrowind::path_from_utf8(key));
  }
  if (options.has("expires")) {
    const std::optional<std::int64_t> days = carrowind::parse_whole_number(options.at("expires"));
    // The range is checked before the days become hours, so the product stays small: 30 days give
    // 720 hours, and the most allowed gives 87,840.
    if (!days || *days < 1 || *days > 3660) {
      throw std::invalid_argument("--expires wants a number of days from 1 to 3660: " + options.at("expires"));
    }
    signing.valid_for = std::chrono::hours(24 * *days);
  }
  if (options.has("expires") && signing.keys.empty()) {
    throw std::invalid_argument("--expires needs --signing-key");
  }
  return signing;
}

// Reads every option, the builds included, before anything is published, so a mistake in the last
// --build stops the command while the site's objects are still untouched. The tag and the manifest
// key keep the defaults of LauncherRelease unless given.
int publish_launcher(const Options& options) {
  carrowind::publish::LauncherRelease release;
  release.version = required(options, "version");
  OpenedSite site(options);
  release.site_dir = site.folder();
  release.site_url = required(options, "site-url");
  if (options.has("tag")) {
    release.tag = options.at("tag");
  }
  if (options.has("manifest")) {
    release.manifest = options.at("manifest");
  }
  release.signing = signing(options);
  for (const std::string& build : options.all("build")) {
    release.builds.push_back(launcher_build(build));
  }
  const auto published = carrowind::publish::publish_launcher(release, site.site());
  site.report();
  std::cout << "Published launcher " << release.version << " with " << release.builds.size() << " builds\n"
            << "Launcher manifest: " << published.manifest_url << "\n";
  return 0;
}

// Accepts 0 up to and including 2^40 bytes (1 TiB). `option` serves only the message, so it is
// passed with its dashes.
std::int64_t byte_count(const std::string& text, const std::string& option) {
  const std::optional<std::int64_t> value = carrowind::parse_whole_number(text);
  if (!value || *value < 0 || *value > std::int64_t{1} << 40) {
    throw std::invalid_argument(option + " wants a number of bytes: " + text);
  }
  return *value;
}

int publish_game(const Options& options) {
  const std::vector<std::string> builds = options.all("build");
  const std::vector<std::string> platforms = options.all("platform");
  // Pairs are made by position among options of the same name, since parse_options keeps no order
  // between different names: "--platform mac --platform linux --build a --build b" pairs mac with
  // a and linux with b.
  if (builds.empty() || builds.size() != platforms.size()) {
    throw std::invalid_argument("give each --platform with its --build");
  }
  carrowind::publish::GameRelease release;
  release.release_version = required(options, "release");
  OpenedSite site(options);
  release.site_dir = site.folder();
  release.site_url = required(options, "site-url");
  if (options.has("root")) {
    release.root_manifest = options.at("root");
  }
  if (options.has("channel")) {
    release.channel = options.at("channel");
  }
  if (options.has("executable")) {
    release.executable = options.at("executable");
  }
  if (options.has("block-index-from")) {
    release.block_index_from = byte_count(options.at("block-index-from"), "--block-index-from");
  }
  if (options.has("block-size")) {
    // byte_count lets through sizes that 32 bits cannot hold, and a bare cast would wrap them:
    // 2^32 + 65536 would become 65536. Cutting at one more than MAX_BLOCK_SIZE keeps a size that
    // is too large recognisable as such. The sum is made in 64 bits.
    release.block_size = static_cast<std::uint32_t>(std::min<std::int64_t>(
        byte_count(options.at("block-size"), "--block-size"), carrowind::MAX_BLOCK_SIZE + std::int64_t{1}));
  }
  release.signing = signing(options);
  // Every platform of the call is staged first; the last one makes the release live with all of
  // them (and with any staged before), unless the whole call only stages.
  for (std::size_t i = 0; i < builds.size(); ++i) {
    release.build_dir = carrowind::path_from_utf8(builds[i]);
    release.platform = platforms[i];
    // With three builds and no --stage this is true, true, false; with --stage it is true for all
    // three. If a platform fails, the exception leaves the loop before the last one could make the
    // release live.
    release.stage = i + 1 < builds.size() || options.has("stage");
    const auto published = carrowind::publish::publish_game(release, site.site());
    site.report();
    std::cout << (release.stage ? "Staged " : "Published ") << published.files << " files ("
              << carrowind::publish::size_text(published.bytes) << ") as " << release.release_version << " for "
              << release.platform << "\n";
    if (!release.stage) {
      std::cout << "Root manifest" << (release.signing.keys.empty() ? " (not signed)" : "") << ": "
                << published.root_manifest_url << "\n";
    }
  }
  return 0;
}

// Signs a document that exists already. With --site, --manifest is a key in that site; without it,
// a path on this machine. Unlike the publishing commands, it needs at least one key.
int sign(const Options& options) {
  const carrowind::publish::Signing given = signing(options);
  if (given.keys.empty()) {
    throw std::invalid_argument("--signing-key is required");
  }
  const std::string manifest = required(options, "manifest");
  if (options.has("site")) {
    OpenedSite site(options);
    const std::int64_t sequence = carrowind::publish::sign_document(site.site(), manifest, given, manifest);
    std::cout << "Signed " << manifest << " in " << options.at("site") << " as sequence " << sequence << "\n";
    return 0;
  }
  const std::filesystem::path file = carrowind::path_from_utf8(manifest);
  const std::int64_t sequence = carrowind::publish::sign_document(file, given);
  std::cout << "Signed " << carrowind::native_path_text(file) << " as sequence " << sequence << "\n";
  return 0;
}

// Problems found in the distribution are gathered in the report and printed to stderr one a line,
// while the summary goes to stdout. They make the exit code 1, the same as a check that could not
// be carried out.
int verify(const Options& options) {
  carrowind::HttpClientOptions http_options;
  if (options.has("ca-file")) {
    http_options.ca_file = carrowind::path_from_utf8(options.at("ca-file"));
  }
  carrowind::HttpClient http(http_options);
  const carrowind::ReleaseTrust trust =
      carrowind::release_trust(options.has("channel") ? options.at("channel") : "prod",
                               options.has("public-keys") ? options.at("public-keys") : "");
  // Looks at the keys that release_trust() came up with, not at whether the option was given.
  // Having none is no error: the distribution is still checked.
  if (trust.public_keys.empty()) {
    std::cout << "Signature not checked: give the publisher's --public-keys\n";
  }
  const auto report = carrowind::publish::verify_distribution(required(options, "manifest-url"),
                                                              required(options, "platform"), http, trust);
  if (report.signed_release) {
    std::cout << "Signed by its publisher: " << *report.signed_release << "\n";
  }
  for (const std::string& problem : report.problems) {
    std::cerr << problem << "\n";
  }
  std::cout << report.files << " files (" << carrowind::publish::size_text(report.bytes) << ") checked, "
            << report.problems.size() << " problems\n";
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

// Picks the command and turns its outcome into the exit code: 0 for success, 1 for a failure while
// running or problems found by verify, 2 for a command line that was refused.
int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << USAGE;
    return 2;
  }
  const std::string command = argv[1];
  // Starts at the command, not the program's name, because parse_options takes the first element
  // as the command and reads options from the second on.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (command == "game") {
      // The three sets are the options taken, those that may repeat and those without a value. A
      // name in the second or third must be in the first too, or it is refused before they are
      // looked at.
      return publish_game(
          parse_options(arguments,
                        {"platform", "build", "release", "site", "site-url", "root", "channel", "signing-key",
                         "expires", "stage", "executable", "block-index-from", "block-size", "ca-file"},
                        {"platform", "build", "signing-key"}, {"stage"}));
    }
    if (command == "launcher") {
      return publish_launcher(parse_options(
          arguments, {"version", "site", "site-url", "build", "tag", "manifest", "signing-key", "expires", "ca-file"},
          {"build", "signing-key"}));
    }
    if (command == "sign") {
      return sign(parse_options(arguments, {"manifest", "site", "ca-file", "signing-key", "expires"}, {"signing-key"}));
    }
    if (command == "verify") {
      return verify(parse_options(arguments, {"manifest-url", "platform", "ca-file", "public-keys", "channel"}));
    }
    std::cerr << USAGE;
    return 2;
  } catch (const std::invalid_argument& error) {
    // This handler must come before the one for std::exception, from which std::invalid_argument
    // derives; after it, it would never be reached and a mistyped option would end with code 1 and
    // no usage text.
    std::cerr << "carrowind-publish: " << error.what() << "\n" << USAGE;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "carrowind-publish: " << error.what() << "\n";
    return 1;
  }
}
