/*
 * Streams an HTTP response into a file while computing its SHA-256, so the file need not be read
 * again to be verified. The response head settles the expected size, opens the file and picks the
 * digest; each piece is then checked against the limit, written, hashed, counted and reported. The
 * size and digest are returned only once the file has closed without error.
 */
#include "download.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

#include "errors.hpp"
#include "file_io.hpp"
#include "json_value.hpp"
#include "sha256.hpp"

namespace carrowind {

namespace {

// From this size on the digest is computed beside the receiving thread rather than on it: on a
// fast link receiving alone keeps a core busy. Below it, meeting another thread costs more
// than it saves.
constexpr std::int64_t BACKGROUND_DIGEST_SIZE = 16 << 20;

}  // namespace

// A `manifest_size` of 0 or less means no limit.
DownloadedFile download_to_file(HttpClient& http, const std::string& url, HttpTimeLimit limit,
                                const std::filesystem::path& destination, const std::string& name,
                                std::int64_t manifest_size,
                                const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                                const ThreadStarter& start) {
  std::int64_t expected = 0;
  std::int64_t done = 0;
  FileHandle output;
  Sha256 digest;
  std::optional<BackgroundSha256> background_digest;
  const auto too_large = [&] {
    return ValueError("Download of " + name + " exceeds its manifest size (" + std::to_string(manifest_size) +
                      " bytes)");
  };
  http.get_stream(
      url, limit,
      [&](const HttpResponseHead& head) {
        expected = manifest_size;
        if (const auto length = head.header("content-length")) {
          const std::optional<std::int64_t> value = parse_whole_number(*length);
          if (!value) {
            throw ValueError("Invalid Content-Length " + *length + " for " + name);
          }
          // Refused before the destination is opened, so a file already there is not truncated.
          if (manifest_size > 0 && *value > manifest_size) {
            throw too_large();
          }
          expected = *value;
        }
        output = open_file(destination, "wb");
        // An expected size of 16777216 bytes gets the background digest, one byte less the plain
        // one; so does an unknown size, which counts as 0.
        if (expected >= BACKGROUND_DIGEST_SIZE) {
          background_digest.emplace(start);
        }
      },
      [&](std::string_view piece) {
        // A host that sends without end (or a broken one) cannot fill the disk.
        if (manifest_size > 0 && static_cast<std::int64_t>(piece.size()) > manifest_size - done) {
          // Closed first, because Windows does not normally remove an open file.
          output.reset();
          std::error_code ignored;
          std::filesystem::remove(destination, ignored);
          throw too_large();
        }
        // Cleared so that an older error is not reported for this write.
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), output.get()) != piece.size()) {
          throw OSError(os_error_text({errno, std::generic_category()}, destination));
        }
        if (background_digest) {
          background_digest->update(piece);
        } else {
          digest.update(piece);
        }
        done += static_cast<std::int64_t>(piece.size());
        if (progress) {
          progress(done, expected);
        }
      });
  errno = 0;
  // Closing flushes buffered bytes, so a full disk may show only here. `release` keeps the handle
  // from closing the file a second time.
  if (std::fclose(output.release()) != 0) {
    throw OSError(os_error_text({errno, std::generic_category()}, destination));
  }
  return {done, background_digest ? background_digest->hex_digest() : digest.hex_digest()};
}

}  // namespace carrowind
