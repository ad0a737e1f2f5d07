// carrowind-publish: publishes a game build for the launcher and checks a published one.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "http.hpp"
#include "patcher.hpp"
#include "paths.hpp"
#include "publish.hpp"

namespace {

constexpr const char* USAGE =
    "usage:\n"
    "  carrowind-publish game --build DIR --platform windows|mac|linux --release VERSION\n"
    "                         --site DIR --site-url URL [--root game/latest/manifest.json]\n"
    "                         [--executable PATH]\n"
    "  carrowind-publish verify --manifest-url URL --platform windows|mac|linux [--ca-file FILE]\n";

std::map<std::string, std::string> parse_options(int argc, char* argv[], int first) {
  std::map<std::string, std::string> options;
  for (int i = first; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) {
      throw std::invalid_argument("unexpected argument " + name);
    }
    options[name.substr(2)] = argv[i + 1];
  }
  return options;
}

std::string required(const std::map<std::string, std::string>& options, const std::string& name) {
  const auto found = options.find(name);
  if (found == options.end()) {
    throw std::invalid_argument("--" + name + " is required");
  }
  return found->second;
}

int publish_game(const std::map<std::string, std::string>& options) {
  carrowind::publish::GameRelease release;
  release.build_dir = carrowind::path_from_utf8(required(options, "build"));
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
  const auto published = carrowind::publish::publish_game(release);
  std::cout << "Published " << published.files << " files (" << carrowind::format_bytes(published.bytes)
            << ") as " << release.release_version << " for " << release.platform << "\n"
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
    if (command == "verify") {
      return verify(options);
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
