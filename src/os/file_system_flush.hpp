// Making many files written in one file system reach the disk with one call.
#pragma once

#include <system_error>

#include "os/held_folder.hpp"

namespace carrowind {

// Whether flush_file_system() is the system's own here: Linux's syncfs. Elsewhere each file is
// flushed on its own (flush_file).
bool can_flush_file_system();

// Makes the bytes of every file and every name in the file system that holds `folder` reach the
// disk; the system's error, or none. One such flush after many files costs about what writing
// their bytes out costs, where a flush of each file adds a journal commit of its own: 0.3 to 1.5 s
// per GiB of files of 256 KiB on disks that write a GiB in a fraction of that. Does nothing where
// can_flush_file_system() is false.
std::error_code flush_file_system(const HeldFolder& folder);

}  // namespace carrowind
