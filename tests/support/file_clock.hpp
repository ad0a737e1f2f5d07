// Letting the file system's clock move on, where a test needs files that are older than what it
// writes next (as a record saved minutes after a check would be).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "os/file_stamp.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace carrowind::testing {

// Waits until the file system's clock, as it stamps files in `folder`, is past the times of
// `file`. Its ticks can be coarse (a few milliseconds, or seconds on some drives).
inline void wait_for_file_clock_past(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const FileStamp stamp = file_stamp(file).value();
  const std::filesystem::path probe = folder / "clock-probe";
  ASSERT_TRUE(wait_until([&] {
    write_text(probe, "x");
    return file_stamp(probe)->changed > std::max(stamp.changed, stamp.modified);
  }));
  std::filesystem::remove(probe);
}

}  // namespace carrowind::testing
