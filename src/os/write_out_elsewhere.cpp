#include "os/write_out.hpp"

namespace carrowind {

// Windows and macOS have no call that starts writing out a range without waiting for it; their
// own writing out is left to them.
void start_writing_out(std::FILE*) {}

}  // namespace carrowind
