// Handing a file's written bytes to the disk early, without waiting for them.
#pragma once

#include <cstdio>

namespace carrowind {

// Starts writing out what was written to the file so far and returns at once. For files written
// at memory speed: on Linux, ext4 writes a file out whole when a rename replaces another file
// with it, while the renaming caller waits, and gigabytes that were still in memory then take
// seconds. Started as they are written, they are on their way by then. Does nothing where the
// system gives no such call; a failure is left to the writes and the rename to report.
void start_writing_out(std::FILE* file);

}  // namespace carrowind
