// What tells one state of a file from another without reading it: its size, its times and
// which file it is. A program that writes a file may set its modification time back, but it
// cannot set the change time, which the system moves on every write, rename or change of
// permissions.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "os/held_folder.hpp"

namespace carrowind {

struct FileStamp {
  std::int64_t size = 0;
  // Nanoseconds since the system's epoch; only compared, never shown.
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  // The device and inode; on Windows the volume's serial number and the file's index.
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at the spot (links followed), or nothing when there is none or the
// system does not say: no file, a folder, no change time (FAT drives keep none).
std::optional<FileStamp> file_stamp(const FileSpot& spot);

// What stands at the path itself, a link there not followed: a link, or a regular file with its
// stamp (as file_stamp gives it), or neither. A path checked for a link is so looked at once, not
// again for its file's stamp.
struct LinkOrStamp {
  bool link = false;
  std::optional<FileStamp> stamp;
};
LinkOrStamp link_or_stamp(const std::filesystem::path& path);

}  // namespace carrowind
