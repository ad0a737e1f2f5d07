/*
 * Keeps one handle open from construction to destruction, with the size and link count taken from
 * that handle rather than from the path again. Reads loop until the whole length has arrived and
 * throw if it cannot.
 */
#include <windows.h>

#include <system_error>

#include "base/errors.hpp"
#include "os/error_text.hpp"
#include "os/file_reader.hpp"
#include "os/regular_file_win32.hpp"

namespace carrowind {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

FileReader::FileReader(const FileSpot& spot) : path_(spot.path()) {
  const HANDLE handle =
      open_regular(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    throw SystemError(os_error_text(last_error(), path_));
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    // Taken before CloseHandle, which may change the last error.
    const std::error_code error = last_error();
    CloseHandle(handle);
    throw SystemError(os_error_text(error ? error : std::make_error_code(std::errc::invalid_argument), path_));
  }
  size_ = size.QuadPart;
  BY_HANDLE_FILE_INFORMATION information{};
  // If the system does not say, the file counts as having other names, so the answer errs towards
  // not writing on it.
  one_name_ = GetFileInformationByHandle(handle, &information) && information.nNumberOfLinks == 1;
}

FileReader::~FileReader() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void FileReader::read_at(std::int64_t offset, unsigned char* into, std::size_t length) const {
  while (length > 0) {
    // Each read names its offset, so reads on several threads do not meet.
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 5 GiB, 0x140000000, becomes 0x40000000 here and 1
    // in the high part.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
    // ReadFile counts in 32 bits while length may be 64, so a call asks for 1 GiB at most; 2.5 GiB
    // takes at least three.
    const DWORD wanted = length > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, wanted, &got, &at) || got == 0) {
      const std::error_code error = last_error();
      // A read of nothing may leave no error code, and the message still needs a reason.
      throw SystemError(os_error_text(error ? error : std::make_error_code(std::errc::io_error), path_));
    }
    into += got;
    length -= got;
    offset += got;
  }
}

}  // namespace carrowind
