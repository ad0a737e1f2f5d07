// The launcher's configuration: build-time settings, the player's settings file, the update
// channels and the per-platform names of the game.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "os/system.hpp"
#include "build_settings.hpp"

namespace carrowind {

inline const std::string DEFAULT_LAUNCHER_MANIFEST_URL =
    "https://" + std::string(build::PROD_DOWNLOAD_HOST) + "/launcher/latest/launcher-manifest.json";
inline constexpr std::string_view DEFAULT_UPDATE_CHANNEL = "dev";
inline const std::string DEV_MANIFEST_URL =
    "https://" + std::string(build::DEV_DISTRIBUTION_HOST) + "/game/latest/manifest.json";
inline const std::string LEGACY_DEV_MANIFEST_URL =
    "https://" + std::string(build::DEV_DISTRIBUTION_HOST) + "/manifest.json";
inline const std::string PROD_MANIFEST_URL =
    "https://" + std::string(build::PROD_DOWNLOAD_HOST) + "/game/latest/manifest.json";
inline const std::string DEFAULT_MANIFEST_URL = DEV_MANIFEST_URL;

// ~/Games/Orvek and ~/.carrowind-launcher/settings.json for the given home folder.
std::filesystem::path default_install_dir(const std::filesystem::path& home);
std::filesystem::path default_settings_path(const std::filesystem::path& home);

struct UpdateChannel {
  std::string_view key;
  std::string_view label;
  std::string_view button_label;
  std::string manifest_url;
};

// In the order of the channel selector.
inline const UpdateChannel UPDATE_CHANNELS[] = {
    {"dev", "Dev", "DEVSERVER", DEV_MANIFEST_URL},
    {"prod", "Prod", "PROD", PROD_MANIFEST_URL},
};

std::span<const UpdateChannel> update_channel_choices();
std::string normalize_update_channel(const std::optional<std::string_view>& value);
std::string manifest_url_for_channel(std::string_view value);
std::string update_channel_label(std::string_view value);
std::string update_channel_button_label(std::string_view value);
std::optional<std::string> update_channel_for_manifest_url(const std::optional<std::string_view>& url);

std::string platform_key(Platform platform = current_platform());
std::string platform_game_executable_name(Platform platform = current_platform());

// The identity settings compiled into the launcher; empty texts mean absent.
struct BuildSettings {
  std::string_view firebase_api_key = build::PUBLIC_FIREBASE_API_KEY;
  std::string_view firebase_project_id = build::PUBLIC_FIREBASE_PROJECT_ID;
  std::string_view firebase_auth_domain = build::PUBLIC_FIREBASE_AUTH_DOMAIN;
  std::string_view dev_bearer_token = build::DEV_BEARER_TOKEN;
};

struct Config {
  std::string firebase_api_key;
  std::optional<std::string> firebase_project_id;
  std::optional<std::string> firebase_auth_domain;
  std::optional<std::string> dev_bearer_token;
  std::filesystem::path settings_path;
  std::filesystem::path install_dir;
  std::optional<std::filesystem::path> game_executable_path;
  std::string update_channel;
  std::string manifest_url;
  std::string launcher_manifest_url;
  // The home folder the defaults were taken from and a leading tilde stands for.
  std::filesystem::path home;

  // Builds the configuration for the user's home folder and the compiled settings.
  static Config load();
  static Config load(const std::filesystem::path& home, const BuildSettings& build_settings = {});

  std::filesystem::path resolved_game_executable_path() const;

  // Both change the record first and then rewrite the settings file; a settings file that is
  // there but cannot be read, and a failed write, throw SystemError and leave the record changed and
  // the file as it was.
  void set_install_dir(const std::filesystem::path& folder);
  void set_update_channel(std::string_view value);
};

// The process's one configuration, built on first use; the entry point touches it before the
// application object exists. Read and changed on the GUI thread only.
Config& CONFIG();

}  // namespace carrowind
