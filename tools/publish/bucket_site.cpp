#include "bucket_site.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace carrowind::publish {
namespace {

// The largest object a service copies in one request.
constexpr std::int64_t MOST_COPIED = std::int64_t{5} << 30;
constexpr std::int64_t MOST_PARTS = 10000;
// A live document, a root or launcher manifest, is a few KiB; anything this large is not one.
constexpr std::size_t MOST_READ = std::size_t{64} << 20;

ObjectHeaders headers_of(const SiteObject& object) {
  return {object.live ? LIVE_CACHE_CONTROL : RELEASE_CACHE_CONTROL,
          object.json ? "application/json" : "application/octet-stream", object.sha256};
}

// Sends what `request` sends, again after a wait where it failed on the way or with a server's
// error, until `options.attempts` have been made.
template <typename Request>
auto with_retries(const BucketPublishing& options, Request&& request) -> decltype(request()) {
  for (int attempt = 1;; ++attempt) {
    try {
      return request();
    } catch (const BucketError& error) {
      if (!error.worth_retrying() || attempt >= options.attempts) {
        throw;
      }
    } catch (const HttpTransportError&) {
      if (attempt >= options.attempts) {
        throw;
      }
    }
    std::this_thread::sleep_for(options.first_wait * (1 << (attempt - 1)));
  }
}

// Tasks run on several threads until none is left: those added, and those `more` gives when none
// is waiting, until it gives none. The first failure starts no further task; those running end,
// and run() then throws it.
class Work {
 public:
  explicit Work(std::function<std::vector<std::function<void()>>()> more) : more_(std::move(more)) {}

  void add(std::function<void()> task) {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    changed_.notify_one();
  }

  void run(unsigned threads) {
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      workers.emplace_back([this] { work(); });
    }
    for (std::thread& worker : workers) {
      worker.join();
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return failure_ || !tasks_.empty() || !exhausted_ || running_ == 0; });
      if (failure_ || (tasks_.empty() && exhausted_)) {
        changed_.notify_all();
        return;
      }
      std::function<void()> task;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      ++running_;
      lock.unlock();
      std::exception_ptr failed;
      std::vector<std::function<void()>> more;
      try {
        if (task) {
          task();
        } else {
          more = more_();
        }
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --running_;
      if (!task && !failed) {
        exhausted_ = exhausted_ || more.empty();
        for (std::function<void()>& added : more) {
          tasks_.push_back(std::move(added));
        }
      }
      if (failed && !failure_) {
        failure_ = failed;
      }
      changed_.notify_all();
    }
  }

  std::function<std::vector<std::function<void()>>()> more_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool exhausted_ = false;
  unsigned running_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

BucketSite::BucketSite(Bucket& bucket, UploadProgress& progress, BucketPublishing options)
    : bucket_(bucket), progress_(progress), options_(options) {}

std::optional<std::string> BucketSite::read(const std::string& key) {
  return with_retries(options_, [&] { return bucket_.get(key, MOST_READ); });
}

void BucketSite::put(const SiteStep& step) {
  const std::map<std::string, std::string>& keys_by_sha256 = step.keys_by_sha256;
  // What the release's folder holds already (a run stopped before, a platform staged earlier), and
  // what a stopped run left unfinished there, which would otherwise stay stored and billed.
  std::set<std::string> existing;
  if (!step.prefix.empty()) {
    for (std::string& key : with_retries(options_, [&] { return bucket_.list(step.prefix); })) {
      existing.insert(std::move(key));
    }
    for (const PartUpload& upload : with_retries(options_, [&] { return bucket_.unfinished_uploads(step.prefix); })) {
      with_retries(options_, [&] { bucket_.abort_upload(upload.key, upload.upload_id); });
    }
  }

  struct Multipart {
    const SiteObject* object;
    std::string upload_id;
    std::vector<std::string> etags;
    std::size_t parts_left = 0;
    bool ended = false;  // completed or aborted
  };
  std::mutex mutex;
  std::list<Multipart> multiparts;
  // The objects as they are given, kept where the tasks that send them can reach them.
  std::list<SiteObject> given;
  std::function<void(const SiteObject&)> publish;
  Work work([&] {
    std::vector<SiteObject> objects = step.next();
    std::vector<std::function<void()>> tasks;
    const std::lock_guard lock(mutex);
    for (SiteObject& object : objects) {
      const SiteObject& kept = given.emplace_back(std::move(object));
      tasks.push_back([&publish, &kept] { publish(kept); });
    }
    return tasks;
  });
  const auto count = [&](const SiteObject& object, UploadProgress::Outcome outcome) {
    {
      const std::lock_guard lock(mutex);
      (outcome == UploadProgress::Outcome::uploaded ? totals_.uploaded
       : outcome == UploadProgress::Outcome::copied ? totals_.copied
                                                    : totals_.unchanged)++;
    }
    progress_.done(object.key, object.size, outcome);
  };
  const auto sent = [&](std::int64_t piece) {
    {
      const std::lock_guard lock(mutex);
      totals_.bytes_uploaded += piece;
    }
    progress_.sent(piece);
  };
  // Ends an upload that cannot complete, so that none of its parts stays stored; once only.
  const auto abort = [&](Multipart& upload) {
    {
      const std::lock_guard lock(mutex);
      if (upload.ended) {
        return;
      }
      upload.ended = true;
    }
    try {
      with_retries(options_, [&] { bucket_.abort_upload(upload.object->key, upload.upload_id); });
    } catch (const std::exception&) {
      // The failure that led here is the one to tell.
    }
  };
  const auto upload_in_parts = [&](const SiteObject& object) {
    const std::string id = with_retries(options_, [&] { return bucket_.start_upload(object.key, headers_of(object)); });
    const std::int64_t fewest = (object.size + MOST_PARTS - 1) / MOST_PARTS;
    const std::int64_t part_size = std::max(options_.part_size, (fewest + (1 << 20) - 1) >> 20 << 20);
    const auto parts = static_cast<std::size_t>((object.size + part_size - 1) / part_size);
    Multipart* upload = nullptr;
    {
      const std::lock_guard lock(mutex);
      upload = &multiparts.emplace_back(Multipart{&object, id, std::vector<std::string>(parts), parts, false});
    }
    for (std::size_t part = 0; part < parts; ++part) {
      work.add([&, upload, part, part_size] {
        const std::int64_t offset = static_cast<std::int64_t>(part) * part_size;
        const FileBytes piece{object.file, offset, std::min(part_size, object.size - offset)};
        std::string etag;
        try {
          etag = with_retries(options_, [&] {
            return bucket_.upload_part(object.key, upload->upload_id, static_cast<int>(part + 1), piece, sent);
          });
        } catch (...) {
          abort(*upload);
          throw;
        }
        bool last = false;
        {
          const std::lock_guard lock(mutex);
          upload->etags[part] = std::move(etag);
          last = --upload->parts_left == 0;
        }
        if (!last) {
          return;
        }
        try {
          with_retries(options_, [&] { bucket_.complete_upload(object.key, upload->upload_id, upload->etags); });
        } catch (...) {
          abort(*upload);
          throw;
        }
        {
          const std::lock_guard lock(mutex);
          upload->ended = true;
        }
        count(object, UploadProgress::Outcome::uploaded);
      });
    }
  };
  publish = [&](const SiteObject& object) {
    const ObjectHeaders headers = headers_of(object);
    if (!object.live && existing.contains(object.key)) {
      const std::optional<ObjectHead> head = with_retries(options_, [&] { return bucket_.head(object.key); });
      if (head && head->size == object.size && head->sha256 == object.sha256) {
        count(object, UploadProgress::Outcome::unchanged);
        return;
      }
    }
    if (const auto same = keys_by_sha256.find(object.sha256);
        !object.live && same != keys_by_sha256.end() && same->second != object.key && object.size <= MOST_COPIED) {
      try {
        with_retries(options_, [&] { bucket_.copy(object.key, same->second, headers); });
        count(object, UploadProgress::Outcome::copied);
        return;
      } catch (const BucketError& error) {
        if (error.code != "NoSuchKey") {  // the earlier release is gone: its bytes go again
          throw;
        }
      }
    }
    if (object.bytes) {
      with_retries(options_, [&] {
        sent(object.size);
        bucket_.put(object.key, *object.bytes, headers);
      });
    } else if (object.size >= options_.multipart_from) {
      upload_in_parts(object);
      return;
    } else {
      with_retries(options_, [&] { bucket_.put(object.key, FileBytes{object.file, 0, object.size}, headers, sent); });
    }
    count(object, UploadProgress::Outcome::uploaded);
  };

  progress_.begin(step.objects, step.bytes);
  try {
    work.run(options_.uploads_at_once);
  } catch (...) {
    // Uploads whose parts were still to start when another object failed.
    for (Multipart& upload : multiparts) {
      abort(upload);
    }
    progress_.end();
    throw;
  }
  progress_.end();
}

}  // namespace carrowind::publish
