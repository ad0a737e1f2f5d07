#include "download.hpp"

#include <cerrno>
#include <system_error>

#include "errors.hpp"
#include "file_io.hpp"
#include "json_value.hpp"
#include "sha256.hpp"

namespace carrowind {

DownloadedFile download_to_file(HttpClient& http, const std::string& url, HttpTimeLimit limit,
                                const std::filesystem::path& destination, const std::string& name,
                                std::int64_t size_without_length,
                                const std::function<void(std::int64_t done, std::int64_t expected)>& progress) {
  std::int64_t expected = 0;
  std::int64_t done = 0;
  FileHandle output;
  Sha256 digest;
  http.get_stream(
      url, limit,
      [&](const HttpResponseHead& head) {
        expected = size_without_length;
        if (const auto length = head.header("content-length")) {
          const std::optional<std::int64_t> value = parse_whole_number(*length);
          if (!value) {
            throw ValueError("Invalid Content-Length " + *length + " for " + name);
          }
          expected = *value;
        }
        output = open_file(destination, "wb");
      },
      [&](std::string_view piece) {
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), output.get()) != piece.size()) {
          throw OSError(os_error_text({errno, std::generic_category()}, destination));
        }
        digest.update(piece);
        done += static_cast<std::int64_t>(piece.size());
        if (progress) {
          progress(done, expected);
        }
      });
  errno = 0;
  if (std::fclose(output.release()) != 0) {
    throw OSError(os_error_text({errno, std::generic_category()}, destination));
  }
  return {done, digest.hex_digest()};
}

}  // namespace carrowind
