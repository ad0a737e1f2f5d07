// The system's texts for its errors, as the player reads them.
#include "os/error_text.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

// Windows leaves places for the file in some of its texts (FormatMessage's inserts); the file
// concerned goes there, and elsewhere after the reason.
TEST(ErrorText, TheFileTakesThePlaceTheReasonLeavesForIt) {
  const struct {
    std::string reason;
    std::string about_file;
    std::string without_file;
  } cases[] = {
      {"Access is denied", "Access is denied: C:\\g\\a.exe", "Access is denied"},
      {"%1 is not a valid Win32 application", "C:\\g\\a.exe is not a valid Win32 application",
       "The file is not a valid Win32 application"},
      {"The operating system cannot run %1", "The operating system cannot run C:\\g\\a.exe",
       "The operating system cannot run the file"},
      {"Cannot copy %1 to %2!s!", "Cannot copy C:\\g\\a.exe to C:\\g\\a.exe", "Cannot copy the file to the file"},
      // Only "%1" to "%99" are places: a percent sign of the text itself stays.
      {"Disk 100% full, %0 %x", "Disk 100% full, %0 %x: C:\\g\\a.exe", "Disk 100% full, %0 %x"},
      {"Unclosed %1!s", "Unclosed C:\\g\\a.exe!s", "Unclosed the file!s"},
      {"Trailing %", "Trailing %: C:\\g\\a.exe", "Trailing %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_about(c.reason, "C:\\g\\a.exe"), c.about_file) << c.reason;
    EXPECT_EQ(reason_without_subject(c.reason), c.without_file) << c.reason;
  }
}

}  // namespace
}  // namespace carrowind
