/*
 * Carries out one launcher check and turns its result into signals. The constructor only stores
 * the settings; run builds the HTTP client and checker, then ends with finished, not_available or
 * failed. The window's thread quits on each of those three, so a path through run that emitted
 * none would leave the job running for good.
 */
#include "launcher_update_worker.hpp"

#include "base/text.hpp"
#include "self_update/launcher_update_checker.hpp"
#include "self_update/update_folder.hpp"
#include "qt_text.hpp"

namespace carrowind {

LauncherUpdateWorker::LauncherUpdateWorker(std::string manifest_url, std::string current_version,
                                           std::string signing_public_key, HttpClientOptions http_options)
    : manifest_url_(std::move(manifest_url)),
      current_version_(std::move(current_version)),
      signing_public_key_(std::move(signing_public_key)),
      http_options_(std::move(http_options)) {}

void LauncherUpdateWorker::run() {
  try {
    emit status("Checking launcher update manifest...");
    // Created inside run, so the client is made and used on the worker's thread and lives only as
    // long as the check.
    HttpClient http(http_options_);
    LauncherUpdateChecker checker(http, signing_public_key_);
    const std::filesystem::path folder = prepare_launcher_update_download_dir();
    checker.accepted_releases = folder / "accepted-releases.json";
    const std::optional<LauncherUpdateDownload> download =
        checker.check_and_download(manifest_url_, current_version_, folder,
                                   [this](const std::string& path, std::int64_t done, std::int64_t total) {
                                     emit progress(qtext(one_line(path)), done, total);
                                   });
    // An empty result means there is nothing newer to install; errors arrive as exceptions
    // instead.
    if (!download) {
      emit not_available("Launcher is up to date at " + qtext(current_version_) + ".");
      return;
    }
    emit finished(*download);
  } catch (const std::exception& error) {
    emit failed(QString::fromUtf8(error.what()));
  }
}

}  // namespace carrowind
