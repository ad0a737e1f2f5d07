#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/errors.hpp"
#include "base/paths.hpp"
#include "os/error_text.hpp"
#include "os/shell_open.hpp"

namespace carrowind {
namespace {

// ShellExecuteW tells its failure by its return value, not by the thread's last error, and some
// of its values are not Windows error codes at all.
std::string shell_execute_error_text(INT_PTR result) {
  switch (result) {
    case 0:
      return "The operating system is out of memory or resources";
    case SE_ERR_SHARE:
      return "A sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE:
      return "The file name association is incomplete or invalid";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "The program that opens this file did not answer";
    case SE_ERR_NOASSOC:
      return "No program is associated with this kind of file";
    case SE_ERR_DLLNOTFOUND:
      return "A library the program needs was not found";
    default:
      // The others (file or path not found, access denied, out of memory, bad format) are
      // Windows error codes.
      return without_closing_marks(system_reason(std::error_code(static_cast<int>(result), std::system_category())));
  }
}

}  // namespace

void open_with_shell(const std::filesystem::path& path) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, path.parent_path().c_str(), SW_SHOWNORMAL));
  if (result <= 32) {
    throw SystemError(reason_about(shell_execute_error_text(result), native_path_text(path)));
  }
}

}  // namespace carrowind
