/*
 * Carries out one update inside run(): the patcher works through a client that lives only for that
 * call, and its callbacks are turned into Qt signals. A std::exception thrown on the way ends in
 * the failed signal instead of leaving run().
 */
#include "update_worker.hpp"

#include "base/text.hpp"
#include "qt_text.hpp"

namespace carrowind {

UpdateWorker::UpdateWorker(std::filesystem::path install_dir, std::string manifest_url, std::string platform,
                           ReleaseTrust release_trust, HttpClientOptions http_options, FileCheck check)
    : install_dir_(std::move(install_dir)),
      manifest_url_(std::move(manifest_url)),
      platform_(std::move(platform)),
      release_trust_(std::move(release_trust)),
      http_options_(std::move(http_options)),
      check_(check) {}

void UpdateWorker::run() {
  try {
    emit status("Checking update manifest...");
    HttpClient http(http_options_);
    Patcher patcher(install_dir_, http);
    // Must be set before the update starts, since the call below does the whole job before it
    // returns.
    patcher.release_trust = release_trust_;
    const UpdateResult result = patcher.update_from_distribution(
        manifest_url_, platform_,
        [this](const std::string& path, std::int64_t done, std::int64_t total) {
          emit progress(qtext(one_line(path)), done, total);
        },
        [this](const std::string& line) { emit status(qtext(line)); }, check_);
    emit finished(result);
  } catch (const std::exception& error) {
    emit failed(QString::fromUtf8(error.what()));
  }
}

}  // namespace carrowind
