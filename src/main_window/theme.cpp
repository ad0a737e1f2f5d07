// The launcher's one look: its fonts, its stylesheet and the Play button's shadow.
#include <QColor>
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

QString MainWindow::launcher_stylesheet() const {
  return QStringLiteral(R"CSS(
QWidget {
    color: #dfe7ef;
    font-family: Oxanium;
    font-size: 14px;
}
QWidget#launcherRoot {
    background: transparent;
}
QFrame#launcherShell {
    background-color: rgba(176, 184, 190, 205);
    border: 1px solid rgba(232, 238, 244, 180);
    border-radius: 14px;
}
QFrame#titleBar {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgba(229, 232, 235, 220), stop: 0.48 rgba(158, 166, 173, 220), stop: 1 rgba(95, 104, 113, 225));
    border: 1px solid rgba(255, 255, 255, 130);
    border-radius: 10px;
}
QLabel#brandLogo {
    background-color: transparent;
    border: none;
    border-radius: 0;
    color: #252b33;
    font-family: Michroma;
    font-size: 27px;
    font-weight: 700;
}
QLabel#brandTitle {
    color: #20252d;
    font-family: Michroma;
    font-size: 24px;
    font-weight: 700;
}
QLabel#brandSubtitle {
    color: #20252d;
    font-family: Michroma;
    font-size: 16px;
    font-weight: 600;
}
QPushButton#windowControl {
    background: transparent;
    border: none;
    color: #2f3540;
    font-family: Michroma;
    font-size: 25px;
    font-weight: 700;
}
QPushButton#windowControl:hover {
    color: #0b1624;
    background-color: rgba(255, 255, 255, 70);
    border-radius: 5px;
}
QFrame#contentViewport {
    background-color: rgba(9, 18, 28, 76);
    border: 2px solid rgba(8, 19, 30, 205);
    border-radius: 13px;
}
QFrame#newsPanel {
    background-color: rgba(33, 47, 60, 188);
    border: 1px solid rgba(153, 211, 235, 120);
    border-radius: 8px;
}
QLabel#newsHeader {
    color: #ffc684;
    font-family: Michroma;
    font-size: 29px;
    font-weight: 700;
    padding-bottom: 14px;
}
QFrame#newsRow {
    background-color: rgba(8, 14, 22, 92);
    border-top: 1px solid rgba(255, 255, 255, 58);
}
QLabel#newsIcon {
    color: #ffcf8f;
    border: 1px solid rgba(255, 207, 143, 85);
    border-radius: 5px;
    background-color: rgba(0, 0, 0, 70);
    font-family: Michroma;
    font-size: 11px;
    font-weight: 700;
}
QLabel#newsTitle {
    color: #e4e9ef;
    font-family: Oxanium;
    font-size: 10px;
    font-weight: 600;
}
QPushButton#minorButton {
    background-color: rgba(37, 44, 53, 190);
    border: 1px solid rgba(255, 255, 255, 80);
    border-radius: 7px;
    color: #f0f5f7;
    font-family: Oxanium;
    font-size: 9px;
    font-weight: 700;
    padding: 5px 8px;
}
QFrame#loginPanel, QFrame#accountPanel {
    background-color: rgba(208, 214, 219, 214);
    border: 1px solid rgba(255, 255, 255, 145);
    border-radius: 9px;
}
QLabel#fieldLabel, QLabel#accountEmail {
    color: #20242c;
    font-family: Oxanium;
    font-size: 15px;
    font-weight: 700;
}
QLineEdit#loginField {
    background-color: rgba(33, 38, 47, 188);
    border: 2px solid rgba(20, 25, 34, 210);
    border-radius: 7px;
    color: #f4f7fb;
    selection-background-color: #2d8fc7;
    padding: 10px 14px;
    min-width: 230px;
    min-height: 26px;
    font-size: 16px;
}
QLineEdit#loginField::placeholder {
    color: #aab4bf;
}
QLabel#authStatus {
    color: #27313b;
    font-size: 13px;
    font-weight: 600;
}
QPushButton#authButton, QPushButton#devTokenButton, QPushButton#smallButton, QPushButton#resetSettingsButton {
    background-color: rgba(29, 37, 49, 215);
    border: 1px solid rgba(255, 255, 255, 90);
    border-radius: 6px;
    color: #edf6ff;
    font-family: Oxanium;
    font-size: 13px;
    font-weight: 700;
    padding: 8px 12px;
}
QPushButton#devTokenButton {
    background-color: rgba(20, 95, 139, 220);
}
QPushButton#resetSettingsButton {
    background-color: rgba(72, 48, 42, 220);
    border-color: rgba(255, 196, 143, 125);
    font-size: 12px;
    padding: 6px 10px;
}
QPushButton#authButton:hover, QPushButton#devTokenButton:hover, QPushButton#smallButton:hover, QPushButton#resetSettingsButton:hover {
    background-color: rgba(58, 75, 95, 230);
}
QPushButton:disabled {
    color: rgba(224, 232, 240, 120);
}
QDialog, QMessageBox {
    background-color: #f2f4f6;
    color: #17202a;
}
QDialog QLabel, QMessageBox QLabel {
    color: #17202a;
    font-family: Oxanium;
    font-size: 14px;
    font-weight: 600;
}
QMessageBox QLabel#qt_msgbox_label {
    color: #17202a;
    min-width: 420px;
}
QDialog QPushButton, QMessageBox QPushButton {
    background-color: #f8fafc;
    border: 1px solid rgba(24, 36, 48, 90);
    border-radius: 5px;
    color: #17202a;
    font-family: Oxanium;
    font-size: 13px;
    font-weight: 700;
    min-width: 74px;
    padding: 6px 16px;
}
QDialog QPushButton:hover:enabled, QMessageBox QPushButton:hover:enabled {
    background-color: #e7edf3;
    border-color: #2d8fc7;
}
QDialog QPushButton:default, QMessageBox QPushButton:default {
    border: 1px solid #2d8fc7;
}
QDialog QPushButton:disabled, QMessageBox QPushButton:disabled {
    color: #8793a0;
    background-color: #eef1f4;
}
QFrame#bottomBar {
    background-color: transparent;
}
QFrame#statusTile {
    background-color: rgba(6, 13, 22, 218);
    border: 1px solid rgba(123, 209, 237, 120);
    border-radius: 8px;
}
QLabel#patchStatus {
    color: #bdeeff;
    font-family: Michroma;
    font-size: 10px;
    font-weight: 700;
}
QLabel#installDirLabel {
    color: #d5e0e8;
    font-size: 12px;
}
QLabel#channelLabel {
    color: #d5e0e8;
    font-size: 12px;
    font-weight: 700;
}
QComboBox#channelSelect {
    background-color: rgba(29, 37, 49, 215);
    border: 1px solid rgba(255, 255, 255, 90);
    border-radius: 6px;
    color: #edf6ff;
    font-family: Oxanium;
    font-size: 12px;
    font-weight: 700;
    min-height: 26px;
    padding: 4px 8px;
}
QComboBox#channelSelect:disabled {
    color: rgba(224, 232, 240, 120);
    background-color: rgba(45, 48, 54, 185);
}
QComboBox#channelSelect QAbstractItemView {
    background-color: #1d2531;
    color: #edf6ff;
    selection-background-color: #2d8fc7;
    border: 1px solid rgba(255, 255, 255, 90);
}
QPushButton#updateButton {
    background-color: rgba(22, 28, 38, 236);
    border: 2px solid rgba(0, 0, 0, 180);
    border-radius: 8px;
    color: #d8e2ec;
    font-family: Michroma;
    font-size: 10px;
    font-weight: 700;
    padding: 10px 12px;
    text-align: center;
}
QPushButton#updateButton:hover:enabled {
    background-color: rgba(35, 47, 63, 240);
    border-color: rgba(116, 213, 247, 180);
    color: #f3fbff;
}
QPushButton#updateButton:disabled {
    background-color: rgba(45, 48, 54, 185);
    color: rgba(216, 226, 236, 115);
}
QFrame#logPanel {
    background-color: rgba(237, 240, 241, 235);
    border: 1px solid rgba(18, 24, 31, 170);
    border-radius: 8px;
}
QPlainTextEdit#updateLog {
    background: transparent;
    border: none;
    color: #111820;
    font-family: Consolas;
    font-size: 12px;
    selection-background-color: #7fc5e8;
}
QScrollBar:vertical {
    background: rgba(0, 0, 0, 20);
    width: 9px;
    border-radius: 4px;
}
QScrollBar::handle:vertical {
    background: rgba(0, 0, 0, 115);
    border-radius: 4px;
    min-height: 24px;
}
QProgressBar#updateProgress {
    background-color: rgba(7, 12, 19, 35);
    border: 1px solid rgba(16, 27, 38, 120);
    border-radius: 5px;
    color: #0f1b26;
    min-height: 16px;
}
QProgressBar#updateProgress::chunk {
    background-color: #39bee9;
    border-radius: 4px;
}
QPushButton#playButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #c9fbff, stop: 0.08 #69e7ff, stop: 0.45 #1aa7d4, stop: 0.48 #0879ac, stop: 1 #05304f);
    border-top: 2px solid #e9feff;
    border-left: 2px solid #8ef4ff;
    border-right: 2px solid #03263d;
    border-bottom: 6px solid #021a2c;
    border-radius: 13px;
    color: #f7fdff;
    font-family: Michroma;
    font-size: 21px;
    font-weight: 700;
    padding: 12px 18px 18px 18px;
}
QPushButton#playButton:hover:enabled {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 0.1 #9ff5ff, stop: 0.45 #28bbe5, stop: 0.48 #0c8bc3, stop: 1 #073c61);
    border-top-color: #ffffff;
    border-left-color: #d0fbff;
    border-right-color: #06466d;
    border-bottom-color: #05314d;
    color: #ffffff;
}
QPushButton#playButton:pressed:enabled {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #0d5f88, stop: 0.38 #0a77a5, stop: 1 #042338);
    border-top: 3px solid #021a2c;
    border-left: 2px solid #04304b;
    border-right: 2px solid #59d8ef;
    border-bottom: 2px solid #64ddf2;
    color: #d8f8ff;
    padding: 18px 18px 12px 18px;
}
QPushButton#playButton:disabled {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #465462, stop: 0.46 #2d3946, stop: 1 #121923);
    border-top: 2px solid #65717d;
    border-left: 2px solid #4d5965;
    border-right: 2px solid #121923;
    border-bottom: 6px solid #0b1118;
    color: rgba(222, 233, 241, 108);
    padding: 12px 18px 18px 18px;
}
)CSS")
      .trimmed();
}

}  // namespace carrowind
