#include <windows.h>

#include "os/file_stamp.hpp"

namespace carrowind {
namespace {

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

// Windows counts in steps of 100 ns; the factor keeps the stamp in the same unit everywhere.
std::int64_t nanoseconds(LARGE_INTEGER time) { return time.QuadPart * 100; }

}  // namespace

std::optional<FileStamp> file_stamp(const FileSpot& spot) {
  // Only the attributes are asked for, shared every way: a game that holds its pack open does not
  // stop the check.
  const HANDLE handle =
      CreateFileW(spot.path().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const HandleCloser closer{handle};
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(handle, &information) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || times.ChangeTime.QuadPart == 0) {
    return std::nullopt;
  }
  const auto size = (static_cast<std::int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  const auto index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return FileStamp{size, nanoseconds(times.LastWriteTime), nanoseconds(times.ChangeTime),
                   information.dwVolumeSerialNumber, index};
}

LinkOrStamp link_or_stamp(const std::filesystem::path& path) {
  // Windows answers both only with the file opened, which follows a link: asked apart.
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    return {true, std::nullopt};
  }
  return {false, file_stamp(path)};
}

}  // namespace carrowind
