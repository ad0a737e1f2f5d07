// Runs one game update on its own thread and reports through queued signals.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <filesystem>
#include <string>

#include "net/http.hpp"
#include "update/patcher.hpp"

Q_DECLARE_METATYPE(carrowind::UpdateResult)

namespace carrowind {

class UpdateWorker : public QObject {
  Q_OBJECT

 public:
  // The worker keeps copies: it reads nothing of the window or the configuration while it runs.
  UpdateWorker(std::filesystem::path install_dir, std::string manifest_url, std::string platform,
               ReleaseTrust release_trust, HttpClientOptions http_options, FileCheck check);

  void run();

 signals:
  void status(const QString& message);
  void progress(const QString& path, qint64 done, qint64 total);
  void finished(const carrowind::UpdateResult& result);
  void failed(const QString& message);

 private:
  const std::filesystem::path install_dir_;
  const std::string manifest_url_;
  const std::string platform_;
  const ReleaseTrust release_trust_;
  const HttpClientOptions http_options_;
  const FileCheck check_;
};

}  // namespace carrowind
