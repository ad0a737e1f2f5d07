#include "update/install_paths.hpp"

#include <algorithm>
#include <system_error>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "os/error_text.hpp"
#include "update/verified_files.hpp"

namespace carrowind {
namespace {

constexpr std::string_view PART_SUFFIX = ".part";

// How far up a folder met for the first time looks for a folder met before to start from.
constexpr std::size_t RESOLVE_LEVELS_UP = 16;

// Most paths hold no ".part" anywhere, in any case, and cannot end with it.
bool holds_part_suffix(const std::string& written) {
  return std::search(written.begin(), written.end(), PART_SUFFIX.begin(), PART_SUFFIX.end(),
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }) != written.end();
}

bool is_windows_absolute(std::string_view path) {
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path.size() >= 3 && path[1] == ':' && path[2] == '/';
}

// Absolute, with links followed, `.` and `..` removed, a missing tail kept as it is.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  if (error) {
    throw SystemError(os_error_text(error, path));
  }
  return result;
}

bool strictly_inside(const std::filesystem::path& location, const std::filesystem::path& folder) {
  auto inner = location.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty() && std::next(outer) == folder.end()) {
      break;  // a trailing separator of the folder
    }
    if (inner == location.end() || *inner != *outer) {
      return false;
    }
  }
  return inner != location.end() && !inner->empty();
}

// The update's lock and the record of verified files, which a manifest naming them could
// overwrite or remove. Compared without case, as the folder may lie on a system that ignores it.
bool is_launchers_own(const std::filesystem::path& location, const std::filesystem::path& install_dir) {
  const std::filesystem::path relative = location.lexically_relative(install_dir);
  if (relative.empty()) {
    return false;
  }
  const std::u8string first = relative.begin()->u8string();
  const std::string name = ascii_lower(std::string(first.begin(), first.end()));
  return name == VERIFIED_FILES_FOLDER || (name == UPDATE_LOCK_FILE && std::next(relative.begin()) == relative.end());
}

// Names Windows does not keep as written: a colon makes a name a drive ("C:x" is relative to that
// drive's current folder, or quietly becomes "x" when the install is on the same drive) or a
// file's hidden data stream ("data.pak:more"); a final dot or space is dropped ("data.pak." lands
// on "data.pak"); and the device names, with any extension ("NUL.pak"), reach a device, not a
// file. No game file is named so.
bool is_safe_windows_name(std::string_view name) {
  if (name.find(':') != std::string_view::npos || name.ends_with('.') || name.ends_with(' ')) {
    return false;
  }
  std::string stem = ascii_lower(std::string(name.substr(0, name.find('.'))));
  while (stem.ends_with(' ')) {
    stem.pop_back();
  }
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
    return false;
  }
  return !(stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9');
}

}  // namespace

std::string with_forward_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') {
      c = '/';
    }
  }
  return text;
}

std::optional<std::vector<std::string>> manifest_path_components(std::string_view path) {
  const std::string normalized(trim(with_forward_slashes(std::string(path))));
  if (normalized.empty() || normalized.starts_with('/') || is_windows_absolute(normalized) ||
      has_control_character(normalized)) {
    return std::nullopt;
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    const std::size_t slash = std::min(normalized.find('/', start), normalized.size());
    const std::string_view component = std::string_view(normalized).substr(start, slash - start);
    if (component == "..") {
      return std::nullopt;
    }
    if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = slash + 1;
  }
  return components;
}

std::filesystem::path part_path_of(const std::filesystem::path& location) {
  std::filesystem::path part = location;
  part += PART_SUFFIX;
  return part;
}

InstallPaths::InstallPaths(const std::filesystem::path& folder, Platform platform)
    : folder_(resolved(folder)), platform_(platform) {}

InstallPaths::InstallPaths(const InstallPaths& other) : folder_(other.folder_), platform_(other.platform_) {
  const std::lock_guard lock(other.resolving_);
  resolved_folders_ = other.resolved_folders_;
}

InstallPaths::TargetFile InstallPaths::target_file(std::string_view manifest_path) const {
  const std::string written(manifest_path);
  const auto components = manifest_path_components(written);
  if (!components || components->empty()) {
    throw DataError("Unsafe manifest path: " + written);
  }
  std::string folder_key;
  for (const std::string& component : *components) {
    if (platform_ == Platform::windows && !is_safe_windows_name(component)) {
      throw DataError("Unsafe manifest path: " + written);
    }
    if (&component != &components->back()) {
      folder_key += folder_key.empty() ? "" : "/";
      folder_key += component;
    }
  }
  // What the text rules let through, such as a link inside the folder that leads out of it, is
  // caught once links are followed: the folder's, and the file's own if it is one.
  const ResolvedFolder& resolved_folder = resolved_folder_of(folder_key);
  TargetFile target{resolved_folder.path / path_from_utf8(components->back()), std::nullopt};
  std::filesystem::path& location = target.location;
  bool safe = false;
  LinkOrStamp found = link_or_stamp(location);
  if (found.link) {
    location = resolved(location);
    safe = strictly_inside(location, folder_) && !is_launchers_own(location, folder_);
    if (safe) {
      target.stamp = file_stamp(location);
    }
  } else {
    target.stamp = found.stamp;
    // A name in a folder of the install, itself no link: inside as its folder is, checked once.
    safe = resolved_folder.install_folder ? !is_launchers_own(location, folder_)
                                          : resolved_folder.inside && !resolved_folder.launchers_own;
  }
  if (!safe) {
    throw DataError("Unsafe manifest path: " + written);
  }
  return target;
}

const InstallPaths::ResolvedFolder& InstallPaths::resolved_folder_of(const std::string& key) const {
  const std::lock_guard lock(resolving_);
  if (const auto known = resolved_folders_.find(key); known != resolved_folders_.end()) {
    return known->second;
  }
  // The folders from this one up to the nearest one met before, by the length of their paths,
  // deepest first; a few levels up at most, so that a path of many components costs no more.
  std::vector<std::size_t> unknown = {key.size()};
  const ResolvedFolder* above = nullptr;
  while (unknown.back() > 0 && unknown.size() <= RESOLVE_LEVELS_UP) {
    const std::size_t slash = key.rfind('/', unknown.back() - 1);
    const std::size_t parent = slash == std::string::npos ? 0 : slash;
    if (const auto known = resolved_folders_.find(key.substr(0, parent)); known != resolved_folders_.end()) {
      above = &known->second;
      break;
    }
    unknown.push_back(parent);
  }
  for (auto length = unknown.rbegin(); length != unknown.rend(); ++length) {
    above = &resolved_below(key.substr(0, *length), above);
  }
  return *above;
}

const InstallPaths::ResolvedFolder& InstallPaths::resolved_below(const std::string& key,
                                                                 const ResolvedFolder* parent) const {
  std::optional<std::filesystem::path> found;
  // A folder that is no link lies where its parent's resolved path says: with the parent known,
  // one look at its own name, not one at each component along the way.
  if (parent != nullptr) {
    const std::size_t slash = key.rfind('/');
    std::filesystem::path candidate =
        parent->path / path_from_utf8(std::string_view(key).substr(slash == std::string::npos ? 0 : slash + 1));
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::symlink_status(candidate, error).type();
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::not_found) {
      found = std::move(candidate);
    }
  }
  std::filesystem::path path =
      found ? std::move(*found) : resolved(key.empty() ? folder_ : folder_ / path_from_utf8(key));
  const bool install_folder = path == folder_;
  // Below the launcher's own folder every name is the launcher's; in the install folder itself
  // only the names it keeps there are.
  const bool inside = !install_folder && strictly_inside(path, folder_);
  const bool launchers_own = inside && is_launchers_own(path / "x", folder_);
  return resolved_folders_.emplace(key, ResolvedFolder{std::move(path), install_folder, inside, launchers_own})
      .first->second;
}

PartNames::PartNames(Platform platform) : ignore_case_(platform != Platform::other) {}

PartNames::PartNames(const std::vector<ManifestFile>& files, Platform platform) : PartNames(platform) {
  for (std::size_t index = 0; index < files.size(); ++index) {
    try {
      note(files[index].path.get(), index);
    } catch (const DataError&) {
    }
  }
  if (!any_noted()) {
    return;
  }
  for (const ManifestFile& file : files) {
    try {
      look_at(file.path.get());
    } catch (const DataError&) {
    }
  }
}

void PartNames::note(const std::string& written, std::size_t index) {
  if (!holds_part_suffix(written)) {
    return;
  }
  if (std::optional<std::string> key = key_of(written); key && key->ends_with(PART_SUFFIX)) {
    key->resize(key->size() - PART_SUFFIX.size());
    noted_[*key].push_back({index, written});
  }
}

void PartNames::look_at(const std::string& written) {
  if (const std::optional<std::string> key = key_of(written)) {
    if (const auto found = noted_.find(*key); found != noted_.end()) {
      for (Noted& noted : found->second) {
        noted.clashing = true;
      }
    }
  }
}

std::optional<std::pair<std::size_t, std::string>> PartNames::first_clash() const {
  std::optional<std::pair<std::size_t, std::string>> first;
  for (const auto& [key, entries] : noted_) {
    for (const Noted& noted : entries) {
      if (noted.clashing && (!first || noted.index < first->first)) {
        first.emplace(noted.index, noted.written);
      }
    }
  }
  return first;
}

void PartNames::check(const std::string& written) const {
  if (noted_.empty() || !holds_part_suffix(written)) {
    return;
  }
  std::optional<std::string> key = key_of(written);
  if (!key || !key->ends_with(PART_SUFFIX)) {
    return;
  }
  key->resize(key->size() - PART_SUFFIX.size());
  if (const auto found = noted_.find(*key); found != noted_.end()) {
    for (const Noted& noted : found->second) {
      if (noted.clashing) {
        throw DataError("Unsafe manifest path: " + written);
      }
    }
  }
}

std::optional<std::string> PartNames::key_of(const std::string& written) const {
  const auto components = manifest_path_components(written);
  if (!components) {
    return std::nullopt;
  }
  std::string key;
  for (const std::string& component : *components) {
    key += (key.empty() ? "" : "/") + (ignore_case_ ? ascii_lower(component) : component);
  }
  return key;
}

}  // namespace carrowind
