// Folders held open while the launcher writes in them, and the files named in them. A name is then
// looked up in the folder itself rather than along a path, so that whoever swaps the folder, or
// one above it, for a link meanwhile does not lead the writes out of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace carrowind {

class HeldFolder {
 public:
  // Holds the folder at `path`, reached as the path stands now (links followed); throws
  // SystemError.
  explicit HeldFolder(const std::filesystem::path& path);
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  HeldFolder& operator=(HeldFolder&&) = delete;
  ~HeldFolder();

  // Holds the folder at `relative` below this one, reached one folder at a time and never through
  // a link or junction, and makes those on the way that are missing. Anything else standing on the
  // way fails with SystemError "Not a folder (something else stands in its place): {path}".
  HeldFolder inner(const std::filesystem::path& relative) const;

  // Where the folder was when it was held: for messages, and for Windows, whose calls go by path
  // (a held folder cannot be moved there, nor a folder above it).
  const std::filesystem::path& path() const { return path_; }

  // The descriptor; on Windows the handle.
  std::intptr_t native() const { return native_; }

  // Makes the folder's names (the renames into it) reach the disk; the system's error, or none.
  // Windows makes a rename reach the disk with the rename itself, when asked to.
  std::error_code flush() const;

 private:
  HeldFolder(std::filesystem::path path, std::intptr_t native) : path_(std::move(path)), native_(native) {}

  std::filesystem::path path_;
  std::intptr_t native_;
};

// A file by its name in a held folder, or by its path as that stands when the file is opened. It
// refers to the path or name it is made of, and lives no longer than they do: as an argument.
class FileSpot {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): every path names a spot.
  FileSpot(const std::filesystem::path& path) : path_(&path), name_(&path) {}
  FileSpot(const HeldFolder& folder, const std::filesystem::path& name)
      : folder_(&folder), joined_(folder.path() / name), path_(&joined_), name_(&name) {}
  FileSpot(const FileSpot&) = delete;
  FileSpot& operator=(const FileSpot&) = delete;

  // The file's path, for messages.
  const std::filesystem::path& path() const { return *path_; }
  // The folder the name is looked up in, or none for a path.
  const HeldFolder* folder() const { return folder_; }
  // What the system looks up: the name in the folder, or the path.
  const std::filesystem::path& name() const { return *name_; }

 private:
  const HeldFolder* folder_ = nullptr;
  std::filesystem::path joined_;
  const std::filesystem::path* path_;
  const std::filesystem::path* name_;
};

}  // namespace carrowind
