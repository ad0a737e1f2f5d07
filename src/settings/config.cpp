/*
 * Builds the launcher's configuration from compiled settings and the player's JSON file, and
 * writes changes of install folder or update channel back to that file. Loading treats absent or
 * unusable members as defaults, while the setters refuse to rewrite a file they cannot read. Every
 * channel lookup goes through normalize_update_channel and the UPDATE_CHANNELS table. CONFIG holds
 * the instance shared by the whole process.
 */
#include "settings/config.hpp"

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"

namespace carrowind {
namespace {

using Settings = nlohmann::ordered_json;

Settings settings_from_text(const std::optional<std::string>& text) {
  std::optional<Settings> document = text ? parse_json_document(*text) : std::nullopt;
  if (!document || !document->is_object()) {
    return Settings::object();
  }
  return std::move(*document);
}

// Never fails: a settings file that is missing, unreadable, not UTF-8, not JSON or not an
// object simply counts as empty, and the player keeps the defaults.
Settings _load_user_settings(const std::filesystem::path& path) { return settings_from_text(read_file(path)); }

// The settings a setter rewrites. A file that is there but cannot be read now (its permissions,
// another program's lock) throws instead of counting as empty: rewriting it would keep only the
// setter's own members and lose the rest of the player's settings.
Settings _load_user_settings_to_rewrite(const std::filesystem::path& path) {
  return settings_from_text(read_file_if_present(path));
}

void _save_user_settings(const std::filesystem::path& path, const Settings& settings) {
  // On the first save the settings folder may not exist yet.
  create_folders(path.parent_path());
  replace_file(path, format_json_document(settings, native_line_break()));
}

// A member of another type or with only white space counts as absent, just like a missing one, so
// callers need a single fallback.
std::optional<std::string> _string_setting(const Settings& settings, std::string_view key) {
  const auto member = settings.find(key);
  if (member == settings.end() || !member->is_string()) {
    return std::nullopt;
  }
  const std::string_view value = trim(member->get_ref<const std::string&>());
  if (value.empty()) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::filesystem::path> _path_setting(const Settings& settings, std::string_view key,
                                                   const std::filesystem::path& home) {
  const std::optional<std::string> text = _string_setting(settings, key);
  if (!text) {
    return std::nullopt;
  }
  // A leading tilde stands for the home folder passed in, not for the one of the running process,
  // so loading for another home stays consistent.
  return expand_user(path_from_utf8(*text), home, current_platform());
}

const UpdateChannel& channel_entry(std::string_view value) {
  // Normalizing first sends an unknown value to the default channel, so the address and label
  // lookups built on this give the "dev" entry for "beta" instead of failing.
  const std::string key = normalize_update_channel(value);
  for (const UpdateChannel& channel : UPDATE_CHANNELS) {
    if (channel.key == key) {
      return channel;
    }
  }
  return UPDATE_CHANNELS[0];
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) {
    url.remove_suffix(1);
  }
  return url;
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::filesystem::path default_install_dir(const std::filesystem::path& home) { return home / "Games" / "Orvek"; }

std::filesystem::path default_settings_path(const std::filesystem::path& home) {
  return home / ".carrowind-launcher" / "settings.json";
}

std::span<const UpdateChannel> update_channel_choices() { return UPDATE_CHANNELS; }

std::string normalize_update_channel(const std::optional<std::string_view>& value) {
  if (!value || value->empty()) {
    return std::string(DEFAULT_UPDATE_CHANNEL);
  }
  // Case and surrounding blanks do not matter: " PROD " becomes "prod". A text of blanks only
  // becomes empty here, matches no channel and ends as the default.
  const std::string key = ascii_lower(trim(*value));
  for (const UpdateChannel& channel : UPDATE_CHANNELS) {
    if (channel.key == key) {
      return key;
    }
  }
  return std::string(DEFAULT_UPDATE_CHANNEL);
}

std::string manifest_url_for_channel(std::string_view value) { return channel_entry(value).manifest_url; }

std::string update_channel_label(std::string_view value) { return std::string(channel_entry(value).label); }

std::string update_channel_button_label(std::string_view value) {
  return std::string(channel_entry(value).button_label);
}

std::optional<std::string> update_channel_for_manifest_url(const std::optional<std::string_view>& url) {
  if (!url || url->empty()) {
    return std::nullopt;
  }
  const std::string_view candidate = without_trailing_slashes(trim(*url));
  // The legacy address is not in the channel table, so it needs its own test to be recognised as
  // "dev". Trailing slashes are ignored on both sides of each comparison.
  if (candidate == without_trailing_slashes(LEGACY_DEV_MANIFEST_URL)) {
    return "dev";
  }
  for (const UpdateChannel& channel : UPDATE_CHANNELS) {
    if (candidate == without_trailing_slashes(channel.manifest_url)) {
      return std::string(channel.key);
    }
  }
  return std::nullopt;
}

std::string platform_key(Platform platform) { return names_of(platform).game_key; }

std::string platform_game_executable_name(Platform platform) { return names_of(platform).game_executable; }

Config Config::load() { return load(home_directory()); }

Config Config::load(const std::filesystem::path& home, const BuildSettings& build_settings) {
  Config config;
  config.home = home;
  config.settings_path = default_settings_path(home);
  const Settings settings = _load_user_settings(config.settings_path);

  config.install_dir = _path_setting(settings, "install_dir", home).value_or(default_install_dir(home));
  config.game_executable_path = _path_setting(settings, "game_executable_path", home);

  const std::optional<std::string> stored_url = _string_setting(settings, "manifest_url");
  const std::optional<std::string> stored_channel = _string_setting(settings, "update_channel");
  const std::optional<std::string> url_channel =
      stored_url ? update_channel_for_manifest_url(*stored_url) : std::nullopt;

  // A stored channel wins over the one implied by the stored address. With neither, normalizing an
  // absent value gives the default.
  config.update_channel =
      stored_channel ? normalize_update_channel(*stored_channel) : normalize_update_channel(url_channel);
  // Once a channel is known, the address comes from the table and the stored one is ignored, so a
  // file holding only the legacy address moves to the current "dev" address. An address of no
  // known channel is kept as it is, while update_channel still reads "dev".
  if (stored_channel || url_channel) {
    config.manifest_url = manifest_url_for_channel(config.update_channel);
  } else if (stored_url) {
    config.manifest_url = *stored_url;
  } else {
    config.manifest_url = manifest_url_for_channel(config.update_channel);
  }
  config.launcher_manifest_url =
      _string_setting(settings, "launcher_manifest_url").value_or(DEFAULT_LAUNCHER_MANIFEST_URL);

  // An empty key stays an empty text, unlike the three optional settings below, which become
  // absent.
  config.firebase_api_key = std::string(trim(build_settings.firebase_api_key));
  config.firebase_project_id = non_empty(build_settings.firebase_project_id);
  config.firebase_auth_domain = non_empty(build_settings.firebase_auth_domain);
  config.dev_bearer_token = non_empty(build_settings.dev_bearer_token);
  return config;
}

std::filesystem::path Config::resolved_game_executable_path() const {
  // An executable the player's settings name wins over the platform's usual name inside the
  // install folder.
  if (game_executable_path) {
    return *game_executable_path;
  }
  return install_dir / platform_game_executable_name();
}

void Config::set_install_dir(const std::filesystem::path& folder) {
  install_dir = expand_user(folder, home, current_platform());
  // The stored executable path would otherwise still override the new folder in
  // resolved_game_executable_path, so it is dropped here and in the file.
  game_executable_path.reset();
  // The file is read afresh and only these members change, so everything else in it survives the
  // rewrite.
  Settings settings = _load_user_settings_to_rewrite(settings_path);
  settings["install_dir"] = native_path_text(install_dir);
  settings.erase("game_executable_path");
  _save_user_settings(settings_path, settings);
}

void Config::set_update_channel(std::string_view value) {
  const std::string requested = ascii_lower(trim(value));
  // Normalizing turns an unknown name into the default, so a changed result reveals it: "beta"
  // comes back as "dev" and is refused, as is an empty text. This happens before anything is
  // assigned, so a refused value leaves both record and file alone.
  if (normalize_update_channel(requested) != requested) {
    throw DataError("Unknown update channel: " + std::string(value));
  }
  update_channel = requested;
  manifest_url = manifest_url_for_channel(requested);
  Settings settings = _load_user_settings_to_rewrite(settings_path);
  settings["update_channel"] = requested;
  settings["manifest_url"] = manifest_url;
  _save_user_settings(settings_path, settings);
}

Config& CONFIG() {
  // If loading throws, the static stays uninitialised and the next call tries again.
  static Config config = Config::load();
  return config;
}

}  // namespace carrowind
