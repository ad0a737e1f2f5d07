// A site that is a folder of this machine, served by a static file server.
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>

#include "base/paths.hpp"
#include "base/threads.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "site.hpp"

namespace carrowind::publish {
namespace {

void place_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::remove(target, error);
  std::filesystem::create_hard_link(source, target, error);
  if (error) {
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  }
}

// Replaces a document that launchers ask for again and again. Hosts tell versions apart by time
// and size (nginx's ETag and Last-Modified), to the second: a document rewritten within the
// second of the one it replaces, at the same size, would look unchanged to a launcher that asks
// whether it changed, so the new one is always dated at least a second later.
void replace_live_document(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  const auto before = std::filesystem::last_write_time(path, error);
  replace_file(path, text);
  if (!error) {
    const auto after = std::filesystem::last_write_time(path);
    if (after < before + std::chrono::seconds(1)) {
      std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
    }
  }
}

class FolderSite : public Site {
 public:
  explicit FolderSite(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::string> read(const std::string& key) override { return read_file(location(key)); }

  // On every core: the step's objects are worked out (digests, indexes) as they are asked for.
  void put(const SiteStep& step) override {
    std::mutex mutex;
    std::exception_ptr failure;
    run_on_threads(digest_threads(), [&] {
      try {
        for (std::vector<SiteObject> objects = step.next(); !objects.empty(); objects = step.next()) {
          for (const SiteObject& object : objects) {
            place(object, mutex);
          }
          if (const std::lock_guard lock(mutex); failure) {
            return;
          }
        }
      } catch (...) {
        const std::lock_guard lock(mutex);
        failure = failure ? failure : std::current_exception();
      }
    });
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

 private:
  std::filesystem::path location(const std::string& key) const { return folder_ / path_from_utf8(key); }

  void place(const SiteObject& object, std::mutex& mutex) {
    const std::filesystem::path target = location(object.key);
    {
      // Two threads making the same folder at once would each find it made by the other.
      const std::lock_guard lock(mutex);
      create_folders(target.parent_path());
    }
    if (!object.bytes) {
      place_file(object.file, target);
    } else if (object.live) {
      replace_live_document(target, *object.bytes);
    } else {
      replace_file(target, *object.bytes);
    }
    const std::lock_guard lock(mutex);
    ++totals_.uploaded;
    totals_.bytes_uploaded += object.size;
  }

  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<Site> folder_site(const std::filesystem::path& folder) { return std::make_unique<FolderSite>(folder); }

}  // namespace carrowind::publish
