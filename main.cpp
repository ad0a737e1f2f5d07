#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmapCache>
#include <system_error>

#include "base/version.hpp"
#include "main_window/main_window.hpp"
#include "main_window/process_exit.hpp"
#include "main_window/qt_text.hpp"
#include "main_window/single_instance.hpp"
#include "os/system.hpp"
#include "self_update/launcher_installs.hpp"
#include "settings/config.hpp"
#include "settings/resource_root.hpp"

int main(int argc, char* argv[]) {
  // The configuration is read once, before the application object exists.
  carrowind::CONFIG();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Game Launcher");
  QApplication::setApplicationVersion(carrowind::qtext(carrowind::LAUNCHER_VERSION));
  // Under a style sheet, Qt caches each control's drawing under a key that is new every time the
  // control's state changes, so every update check adds a few entries and the cache fills to its
  // limit (10 MiB of pixmaps, about 18 MiB of memory) over the days the launcher stays open. The
  // window's own drawings need far less.
  QPixmapCache::setCacheLimit(2048);

  carrowind::SingleInstance instance(carrowind::CONFIG().settings_path.parent_path());
  const carrowind::SingleInstance::Claim claim = instance.claim();
  switch (claim) {
    case carrowind::SingleInstance::Claim::first:
    case carrowind::SingleInstance::Claim::unchecked:
      break;
    case carrowind::SingleInstance::Claim::shown_other:
      return 0;
    case carrowind::SingleInstance::Claim::other_not_answering:
      QMessageBox::warning(nullptr, "Game Launcher",
                           "Another launcher is already running but does not respond. Close it and try again.");
      return 1;
  }

  // This is the player's one launcher now, so older versions the package unpacked beside it are
  // no longer running and can go.
  const auto versions =
      carrowind::launcher_versions_folder(carrowind::current_executable_path(), carrowind::LAUNCHER_VERSION);
  if (versions && claim == carrowind::SingleInstance::Claim::first) {
    carrowind::remove_older_launcher_versions(*versions, carrowind::LAUNCHER_VERSION);
  }

  const carrowind::ResourceRootFacts facts = carrowind::current_resource_root_facts();
  const std::filesystem::path logo = carrowind::entry_resource_root(facts) / "resources" / "logo-square_192.png";
  std::error_code error;
  if (std::filesystem::exists(logo, error)) {
    QApplication::setWindowIcon(QIcon(carrowind::native_path_qtext(logo)));
  }

  carrowind::MainWindow window(carrowind::CONFIG(), carrowind::window_project_root(facts));
  QObject::connect(&instance, &carrowind::SingleInstance::show_requested, &window,
                   [&window] { carrowind::show_in_front(window); });
  // A launcher start while this one closes (the launcher update it opened, say) must wait for
  // this process to end rather than be told that a launcher runs.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &carrowind::SingleInstance::stop_listening);
  window.show();
  const int status = QApplication::exec();
  carrowind::end_process_if_jobs_run(window, status);
  return status;
}
