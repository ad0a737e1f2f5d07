// A site that is a folder of this machine, served by a static file server.
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>

#include "base/paths.hpp"
#include "base/errors.hpp"
#include "base/threads.hpp"
#include "files/file_io.hpp"
#include "files/sha256.hpp"
#include "os/error_text.hpp"
#include "os/files.hpp"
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
  // Each object and each folder that received one reaches the disk before this returns, so that
  // what the next step names (a manifest its files, the root a manifest) is there after a power
  // cut too.
  void put(const SiteStep& step) override {
    std::mutex mutex;
    std::exception_ptr failure;
    std::set<std::filesystem::path> folders;
    run_on_threads(digest_threads(), [&] {
      try {
        for (std::vector<SiteObject> objects = step.next(); !objects.empty(); objects = step.next()) {
          for (const SiteObject& object : objects) {
            place(object, mutex, folders);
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
    for (const std::filesystem::path& folder : folders) {
      if (const std::error_code error = flush_folder(folder)) {
        throw SystemError(os_error_text(error, folder));
      }
    }
  }

 private:
  std::filesystem::path location(const std::string& key) const { return folder_ / path_from_utf8(key); }

  void place(const SiteObject& object, std::mutex& mutex, std::set<std::filesystem::path>& folders) {
    const std::filesystem::path target = location(object.key);
    {
      // Two threads making the same folder at once would each find it made by the other.
      const std::lock_guard lock(mutex);
      create_folders(target.parent_path());
      folders.insert(target.parent_path());
    }
    if (!object.bytes) {
      place_file(object.file, target);
      // A build's file linked in place may hold bytes its build wrote a moment ago.
      if (const std::error_code error = flush_file(target)) {
        throw SystemError(os_error_text(error, target));
      }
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
