#include "net/download.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "net/byte_ranges.hpp"
#include "os/file_reader.hpp"

namespace carrowind {

namespace {

// From this size on the digest is computed beside the receiving thread rather than on it: on a
// fast link receiving alone keeps a core busy. Below it, meeting another thread costs more
// than it saves.
constexpr std::int64_t BACKGROUND_DIGEST_SIZE = 16 << 20;

// The host answered a request for the rest of a file with other bytes than that rest.
struct RangeNotContinued {};

// The bytes an earlier transfer left at `path` that a continued one would keep: some, and fewer
// than the whole file has. Only a regular file of the launcher's own counts: bytes behind a link,
// or of a file with other names, are not this transfer's, and telling the host their count would
// tell it of a file elsewhere.
std::int64_t bytes_to_continue(const FileSpot& path, std::int64_t manifest_size) {
  if (manifest_size <= 0) {
    return 0;
  }
  try {
    const FileReader reader(path);
    return reader.has_one_name() && reader.size() < manifest_size ? reader.size() : 0;
  } catch (const SystemError&) {
    return 0;
  }
}

// Feeds the first `count` bytes of the file to `digest`, in pieces of 1 MiB.
template <typename Digest>
void hash_beginning(const FileSpot& path, std::int64_t count, Digest& digest) {
  const FileReader file(path);
  std::string piece(std::size_t{1} << 20, '\0');
  for (std::int64_t offset = 0; offset < count;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(piece.size())));
    file.read_at(offset, reinterpret_cast<unsigned char*>(piece.data()), wanted);
    digest.update(std::string_view(piece.data(), wanted));
    offset += static_cast<std::int64_t>(wanted);
  }
}

DownloadedFile fetch(HttpClient& http, const std::string& url, HttpTimeLimit limit, const FileSpot& destination,
                     const std::string& name, std::int64_t manifest_size, std::int64_t most_bytes,
                     const std::function<void(std::int64_t done, std::int64_t expected)>& progress, std::int64_t kept,
                     const ThreadStarter& start) {
  std::int64_t expected = 0;
  std::int64_t done = 0;
  FileHandle output;
  std::optional<Sha256> digest(std::in_place);
  std::optional<BackgroundSha256> background_digest;
  // The kept bytes are read before the request is made: read while the host waits, the gigabytes
  // of a large file on a slow disk would outlast the wait for data the transfer allows.
  if (kept > 0) {
    if (manifest_size >= BACKGROUND_DIGEST_SIZE) {
      background_digest.emplace(start);
      hash_beginning(destination, kept, *background_digest);
    } else {
      hash_beginning(destination, kept, *digest);
    }
  }
  const auto too_large = [&] {
    if (manifest_size > 0 || most_bytes == 0) {
      return DataError("Download of " + name + " exceeds its manifest size (" + std::to_string(manifest_size) +
                       " bytes)");
    }
    return DataError("Download of " + name + " exceeds " + std::to_string(most_bytes) +
                     " bytes, the most for a file whose size is not stated");
  };
  bool continued = false;
  http.get_stream(
      url, limit,
      [&](const HttpResponseHead& head) {
        if (kept > 0 && head.status == 206) {
          const std::optional<std::string> range = head.header("content-range");
          if (!range || !is_content_range(*range, kept, manifest_size - 1, manifest_size)) {
            throw RangeNotContinued();
          }
          continued = true;
          done = kept;
        }
        expected = manifest_size;
        if (const auto length = head.header("content-length")) {
          const std::optional<std::int64_t> value = parse_whole_number(*length);
          if (!value) {
            throw DataError("Invalid Content-Length " + *length + " for " + name);
          }
          if (*value > most_bytes - done) {
            throw too_large();
          }
          expected = done + *value;
        }
        if (continued) {
          output = open_for_appending(destination);
        } else {
          // The whole file comes: what was kept is not part of it.
          digest.emplace();
          background_digest.reset();
          if (expected >= BACKGROUND_DIGEST_SIZE) {
            background_digest.emplace(start);
          }
          output = open_for_replacing(destination, FileAccess::usual);
        }
      },
      [&](std::string_view piece) {
        // A host that sends without end (or a broken one) cannot fill the disk.
        if (static_cast<std::int64_t>(piece.size()) > most_bytes - done) {
          output.reset();
          remove_file(destination);
          throw too_large();
        }
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), output.get()) != piece.size()) {
          throw SystemError(os_error_text({errno, std::generic_category()}, destination.path()));
        }
        if (background_digest) {
          background_digest->update(piece);
        } else {
          digest->update(piece);
        }
        done += static_cast<std::int64_t>(piece.size());
        if (progress) {
          progress(done, expected);
        }
      },
      kept > 0 ? std::to_string(kept) + "-" : std::string());
  errno = 0;
  if (std::fclose(output.release()) != 0) {
    throw SystemError(os_error_text({errno, std::generic_category()}, destination.path()));
  }
  return {done, background_digest ? background_digest->hex_digest() : digest->hex_digest(), continued};
}

}  // namespace

std::int64_t download_limit(std::int64_t stated_size, std::string_view sha256, std::int64_t unsized_limit) {
  if (stated_size > 0) {
    return stated_size;
  }
  return ascii_lower(sha256) == EMPTY_FILE_SHA256 ? 0 : unsized_limit;
}

DownloadedFile download_to_file(HttpClient& http, const std::string& url, HttpTimeLimit limit,
                                const FileSpot& destination, const std::string& name, std::int64_t manifest_size,
                                std::int64_t most_bytes,
                                const std::function<void(std::int64_t done, std::int64_t expected)>& progress,
                                EarlierBytes earlier, const ThreadStarter& start) {
  const std::int64_t kept = earlier == EarlierBytes::continue_from ? bytes_to_continue(destination, manifest_size) : 0;
  if (kept > 0) {
    try {
      return fetch(http, url, limit, destination, name, manifest_size, most_bytes, progress, kept, start);
    } catch (const RangeNotContinued&) {
    } catch (const HttpStatusError& error) {
      // 416: the host's file is no longer than what was kept, so it is not the file that was
      // being fetched; the whole request says what is wrong with it, if anything.
      if (error.status != 416) {
        throw;
      }
    }
  }
  return fetch(http, url, limit, destination, name, manifest_size, most_bytes, progress, 0, start);
}

}  // namespace carrowind
