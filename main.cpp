#include <QApplication>
#include <QIcon>
#include <system_error>

#include "config.hpp"
#include "main_window/main_window.hpp"
#include "main_window/process_exit.hpp"
#include "main_window/qt_text.hpp"
#include "resource_root.hpp"
#include "version.hpp"

int main(int argc, char* argv[]) {
  // The configuration is read once, before the application object exists.
  carrowind::CONFIG();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Game Launcher");
  QApplication::setApplicationVersion(carrowind::qtext(carrowind::LAUNCHER_VERSION));

  const carrowind::ResourceRootFacts facts = carrowind::current_resource_root_facts();
  const std::filesystem::path logo = carrowind::entry_resource_root(facts) / "resources" / "logo-square_192.png";
  std::error_code error;
  if (std::filesystem::exists(logo, error)) {
    QApplication::setWindowIcon(QIcon(carrowind::native_path_qtext(logo)));
  }

  carrowind::MainWindow window(carrowind::CONFIG(), carrowind::window_project_root(facts));
  window.show();
  const int status = QApplication::exec();
  carrowind::end_process_if_jobs_run(window, status);
  return status;
}
