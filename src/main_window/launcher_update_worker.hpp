// Runs one launcher update check, with its download, on its own thread.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <string>

#include "net/http.hpp"
#include "self_update/launcher_update_manifest.hpp"

// The download travels in a signal between threads, so Qt must be able to copy it into a queued
// event. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(carrowind::LauncherUpdateDownload)

namespace carrowind {

// Serves a single check. It takes no parent, because Qt refuses to move an object with a parent to
// another thread.
class LauncherUpdateWorker : public QObject {
  Q_OBJECT

 public:
  LauncherUpdateWorker(std::string manifest_url, std::string current_version, std::string signing_public_key,
                       HttpClientOptions http_options);

  // Called by the thread's started signal, and blocks that thread until the check is over.
  void run();

 signals:
  void status(const QString& message);
  void progress(const QString& path, qint64 done, qint64 total);
  void finished(const carrowind::LauncherUpdateDownload& download);
  void not_available(const QString& message);
  void failed(const QString& message);

 private:
  const std::string manifest_url_;
  const std::string current_version_;
  const std::string signing_public_key_;
  const HttpClientOptions http_options_;
};

}  // namespace carrowind
