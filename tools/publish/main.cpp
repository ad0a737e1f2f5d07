// carrowind-publish: publishes a game build for the launcher and checks a published one.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "base/paths.hpp"
#include "net/http.hpp"
#include "update/blocks/block_index.hpp"
#include "update/patcher.hpp"
#include "publish.hpp"

namespace {

constexpr const char* USAGE =
    "usage:\n"
    "  carrowind-publish game --build DIR --platform windows|mac|linux --release VERSION\n"
    "                         --site DIR --site-url URL [--root game/latest/manifest.json]\n"
    "                         [--executable PATH] [--block-index-from BYTES] [--block-size BYTES]\n"
    "  carrowind-publish launcher --version VERSION --site DIR --site-url URL\n"
    "                             --build os=linux,arch=x64,file=PATH[,kind=installer][,primary=true] ...\n"
    "                             [--tag TAG] [--manifest launcher/latest/launcher-manifest.json]\n"
    "                             [--signing-key ED25519-PRIVATE-KEY.pem]\n"
    "  carrowind-publish verify --manifest-url URL --platform windows|mac|linux [--ca-file FILE]\n";

// Options given once each, except --build, which may repeat.
struct Options {
  std::map<std::string, std::string> single;
  std::vector<std::string> builds;
};

Options parse_options(int argc, char* argv[], int first) {
  Options options;
  for (int i = first; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) {
      throw std::invalid_argument("unexpected argument " + name);
    }
    if (name == "--build") {
      options.builds.emplace_back(argv[i + 1]);
    } else {
      options.single[name.substr(2)] = argv[i + 1];
    }
  }
  return options;
}

carrowind::publish::LauncherBuild launcher_build(const std::string& description) {
  carrowind::publish::LauncherBuild build;
  std::size_t start = 0;
  while (start < description.size()) {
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
      build.primary = value == "true";
    } else {
      throw std::invalid_argument("unknown --build key " + key);
    }
    start = comma + 1;
  }
  return build;
}

std::string required(const std::map<std::string, std::string>& options, const std::string& name) {
  const auto found = options.find(name);
  if (found == options.end()) {
    throw std::invalid_argument("--" + name + " is required");
  }
  return found->second;
}

int publish_launcher(const Options& given) {
  const auto& options = given.single;
  carrowind::publish::LauncherRelease release;
  release.version = required(options, "version");
  release.site_dir = carrowind::path_from_utf8(required(options, "site"));
  release.site_url = required(options, "site-url");
  if (options.contains("tag")) {
    release.tag = options.at("tag");
  }
  if (options.contains("manifest")) {
    release.manifest = options.at("manifest");
  }
  if (options.contains("signing-key")) {
    release.signing_key = carrowind::path_from_utf8(options.at("signing-key"));
  }
  for (const std::string& build : given.builds) {
    release.builds.push_back(launcher_build(build));
  }
  const auto published = carrowind::publish::publish_launcher(release);
  std::cout << "Published launcher " << release.version << " with " << release.builds.size() << " builds\n"
            << "Launcher manifest: " << published.manifest_url << "\n";
  return 0;
}

std::int64_t byte_count(const std::string& text, const std::string& option) {
  const std::optional<std::int64_t> value = carrowind::parse_whole_number(text);
  if (!value || *value < 0 || *value > std::int64_t{1} << 40) {
    throw std::invalid_argument(option + " wants a number of bytes: " + text);
  }
  return *value;
}

int publish_game(const Options& given) {
  const auto& options = given.single;
  if (given.builds.size() != 1) {
    throw std::invalid_argument("--build is required, once");
  }
  carrowind::publish::GameRelease release;
  release.build_dir = carrowind::path_from_utf8(given.builds.front());
  release.platform = required(options, "platform");
  release.release_version = required(options, "release");
  release.site_dir = carrowind::path_from_utf8(required(options, "site"));
  release.site_url = required(options, "site-url");
  if (options.contains("root")) {
    release.root_manifest = options.at("root");
  }
  if (options.contains("executable")) {
    release.executable = options.at("executable");
  }
  if (options.contains("block-index-from")) {
    release.block_index_from = byte_count(options.at("block-index-from"), "--block-index-from");
  }
  if (options.contains("block-size")) {
    release.block_size = static_cast<std::uint32_t>(std::min<std::int64_t>(
        byte_count(options.at("block-size"), "--block-size"), carrowind::MAX_BLOCK_SIZE + std::int64_t{1}));
  }
  const auto published = carrowind::publish::publish_game(release);
  std::cout << "Published " << published.files << " files (" << carrowind::format_bytes(published.bytes) << ") as "
            << release.release_version << " for " << release.platform << "\n"
            << "Root manifest: " << published.root_manifest_url << "\n";
  return 0;
}

int verify(const std::map<std::string, std::string>& options) {
  carrowind::HttpClientOptions http_options;
  if (options.contains("ca-file")) {
    http_options.ca_file = carrowind::path_from_utf8(options.at("ca-file"));
  }
  carrowind::HttpClient http(http_options);
  const auto report =
      carrowind::publish::verify_distribution(required(options, "manifest-url"), required(options, "platform"), http);
  for (const std::string& problem : report.problems) {
    std::cerr << problem << "\n";
  }
  std::cout << report.files << " files (" << carrowind::format_bytes(report.bytes) << ") checked, "
            << report.problems.size() << " problems\n";
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::cerr << USAGE;
    return 2;
  }
  const std::string command = argv[1];
  try {
    const auto options = parse_options(argc, argv, 2);
    if (command == "game") {
      return publish_game(options);
    }
    if (command == "launcher") {
      return publish_launcher(options);
    }
    if (command == "verify") {
      return verify(options.single);
    }
    std::cerr << USAGE;
    return 2;
  } catch (const std::invalid_argument& error) {
    std::cerr << "carrowind-publish: " << error.what() << "\n" << USAGE;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "carrowind-publish: " << error.what() << "\n";
    return 1;
  }
}
