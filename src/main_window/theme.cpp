// The launcher's one look: its fonts, its stylesheet and the Play button's shadow.
#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QPushButton>
#include <system_error>

#include "main_window.hpp"
#include "qt_text.hpp"

namespace carrowind {

QString MainWindow::title_font_family() { return "Michroma"; }

QString MainWindow::body_font_family() { return "Oxanium"; }

void MainWindow::load_fonts() {
  const std::filesystem::path folder = project_root() / "resources" / "fonts";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return;
  }
  for (const char* name : {"Michroma-Regular.ttf", "Oxanium-Regular.ttf", "Oxanium-VariableFont_wght.ttf"}) {
    const std::filesystem::path file = folder / name;
    if (std::filesystem::exists(file, error)) {
      // A font Qt cannot register is simply drawn with a substitute.
      QFontDatabase::addApplicationFont(native_path_qtext(file));
    }
  }
}

void MainWindow::configure_play_button_effect() {
  auto* shadow = new QGraphicsDropShadowEffect(play_btn_);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 7);
  shadow->setColor(QColor(0, 0, 0, 150));
  play_btn_->setGraphicsEffect(shadow);
}

// The look lives in launcher.qss, among the window's Qt resources, where a designer edits it as a
// stylesheet; only the font families are filled in here, as the fonts are loaded under them.
QString MainWindow::launcher_stylesheet() const {
  QFile file(":/main_window/launcher.qss");
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return {};
  }
  return QString::fromUtf8(file.readAll())
      .replace("@TITLE_FONT@", title_font_family())
      .replace("@BODY_FONT@", body_font_family())
      .trimmed();
}

}  // namespace carrowind
