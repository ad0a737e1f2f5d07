// A streamed download into a file, as both updaters make them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/threads.hpp"
#include "files/sha256.hpp"
#include "net/http.hpp"
#include "os/held_folder.hpp"

namespace carrowind {

// What the updaters report as they work: a file's name as the player knows it, bytes done, bytes
// expected (0 when unknown); and a line of status.
using ProgressCallback = std::function<void(const std::string&, std::int64_t, std::int64_t)>;
using StatusCallback = std::function<void(const std::string&)>;

struct DownloadedFile {
  std::int64_t bytes = 0;
  // The SHA-256 of the file as written, 64 lower-case hexadecimal digits.
  std::string sha256;
  // Whether the file continued what an earlier transfer had left.
  bool continued = false;
};

// What to do with bytes an earlier, broken transfer left in the destination.
enum class EarlierBytes {
  replace,
  // Ask the host for the rest only, and keep them when it sends the rest: a status of 206 with
  // the Content-Range that continues them. A host that sends the whole file (200), or a range
  // that does not fit, gets the whole file fetched as usual.
  continue_from,
};

// The most bytes a file of unstated size (a size of 0) may bring, unless its digest is the empty
// file's, which allows none: a host cannot fill the disk with a body that does not end.
inline constexpr std::int64_t MAX_UNSIZED_DOWNLOAD_BYTES = std::int64_t{1} << 30;

// The most bytes the file may have: its stated size when it has one, else as above.
std::int64_t download_limit(std::int64_t stated_size, std::string_view sha256,
                            std::int64_t unsized_limit = MAX_UNSIZED_DOWNLOAD_BYTES);

// Fetches `url` into `destination` for the file the player knows as `name` (created anew, only
// once the server has answered with success; never through a link) in pieces of at most 256 KiB.
// The expected total is the Content-Length when the response has one, else `manifest_size`.
// `most_bytes` (see download_limit) is the most the host may send: a Content-Length above it, or
// a body that passes it, fails with DataError before the excess reaches the disk, and the file
// is removed. `progress`
// gets the bytes done and expected after every written piece. The file's digest is computed as
// each piece is written (for a large file on a thread beside the receiving one), so the file is
// not read back (bytes continued from an earlier transfer are read once); `start` gives that
// thread. Only a file with a manifest size is continued, as only that size tells where it ends.
// Throws the client's errors, SystemError, or DataError for a Content-Length that is not a whole
// number.
DownloadedFile download_to_file(HttpClient& http, const std::string& url, HttpTimeLimit limit,
                                const FileSpot& destination, const std::string& name, std::int64_t manifest_size,
                                std::int64_t most_bytes,
                                const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                                EarlierBytes earlier = EarlierBytes::replace,
                                const ThreadStarter& start = start_thread);

}  // namespace carrowind
