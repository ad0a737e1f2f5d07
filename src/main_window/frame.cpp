// Building the window: the shell, the title bar, the content viewport with the news and
// sign-in panels, and the bottom bar.
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "drag_title_bar.hpp"
#include "image_background_widget.hpp"
#include "main_window.hpp"
#include "qt_text.hpp"
#include "wrapping_label.hpp"

namespace carrowind {
namespace {

constexpr int UPDATE_LOG_MAX_LINES = 80;

QLabel* named_label(const QString& text, const char* object_name) {
  auto* label = new QLabel(text);
  label->setObjectName(object_name);
  return label;
}

QPushButton* named_button(const QString& text, const char* object_name) {
  auto* button = new QPushButton(text);
  button->setObjectName(object_name);
  return button;
}

QFrame* news_row(const QString& icon_text, const QString& title_text) {
  auto* row = new QFrame;
  row->setObjectName("newsRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(8);

  auto* icon = named_label(icon_text, "newsIcon");
  icon->setAlignment(Qt::AlignCenter);
  icon->setFixedSize(24, 24);
  layout->addWidget(icon);

  auto* title = named_label(title_text, "newsTitle");
  title->setWordWrap(true);
  layout->addWidget(title, 1);

  auto* read_more = named_button("READ MORE", "minorButton");
  read_more->setEnabled(false);
  layout->addWidget(read_more);
  return row;
}

}  // namespace

void MainWindow::init_ui() {
  auto* root = new QWidget;
  root->setObjectName("launcherRoot");
  root->setAttribute(Qt::WA_TranslucentBackground);
  setCentralWidget(root);
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);

  load_fonts();

  launcher_shell = new QFrame;
  launcher_shell->setObjectName("launcherShell");
  auto* shell_layout = new QVBoxLayout(launcher_shell);
  shell_layout->setContentsMargins(18, 14, 18, 22);
  shell_layout->setSpacing(14);

  title_bar = setup_title_bar();
  shell_layout->addWidget(title_bar);
  main_page = setup_combined_page();
  shell_layout->addWidget(main_page, 1);
  bottom_bar = setup_bottom_bar();
  shell_layout->addWidget(bottom_bar);
  root_layout->addWidget(launcher_shell, 1);

  setStyleSheet(launcher_stylesheet());
  configure_play_button_effect();
  update_auth_ui();
}

DragTitleBar* MainWindow::setup_title_bar() {
  auto* bar = new DragTitleBar;
  bar->setObjectName("titleBar");
  bar->setFixedHeight(76);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(24, 8, 24, 8);
  layout->setSpacing(12);

  auto* balance = new QWidget;
  balance->setFixedWidth(118);
  layout->addWidget(balance);
  layout->addStretch(1);

  auto* brand = new QWidget;
  auto* brand_layout = new QHBoxLayout(brand);
  brand_layout->setContentsMargins(0, 0, 0, 0);
  brand_layout->setSpacing(12);
  auto* logo = new QLabel;
  logo->setObjectName("brandLogo");
  logo->setFixedSize(48, 48);
  logo->setAlignment(Qt::AlignCenter);
  QPixmap logo_pixmap;
  if (const auto path = logo_image_path()) {
    logo_pixmap.load(native_path_qtext(*path));
  }
  if (logo_pixmap.isNull()) {
    logo->setText("C");
  } else {
    logo->setPixmap(logo_pixmap.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  brand_layout->addWidget(logo);
  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(0);
  auto* brand_title = named_label("CARROWIND", "brandTitle");
  brand_title->setAlignment(Qt::AlignCenter);
  auto* brand_subtitle = named_label("LAUNCHER", "brandSubtitle");
  brand_subtitle->setAlignment(Qt::AlignCenter);
  titles->addWidget(brand_title);
  titles->addWidget(brand_subtitle);
  brand_layout->addLayout(titles);
  layout->addWidget(brand);
  layout->addStretch(1);

  auto* controls = new QWidget;
  controls->setFixedWidth(118);
  auto* controls_layout = new QHBoxLayout(controls);
  controls_layout->setContentsMargins(0, 0, 0, 0);
  controls_layout->setSpacing(8);
  auto* minimize = named_button("-", "windowControl");
  minimize->setFixedSize(42, 34);
  connect(minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
  auto* close_button = named_button("X", "windowControl");
  close_button->setFixedSize(42, 34);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  controls_layout->addWidget(minimize);
  controls_layout->addWidget(close_button);
  layout->addWidget(controls);
  return bar;
}

ImageBackgroundWidget* MainWindow::setup_combined_page() {
  auto* page = new ImageBackgroundWidget(background_image_path());
  page->setObjectName("contentViewport");
  auto* layout = new QGridLayout(page);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->setHorizontalSpacing(34);
  layout->setVerticalSpacing(18);
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(1, 1);

  layout->addWidget(build_news_panel(), 0, 0, Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(build_auth_stack(), 0, 1, Qt::AlignTop | Qt::AlignRight);
  auto* skyline = new QWidget;
  skyline->setObjectName("skylineSpace");
  layout->addWidget(skyline, 1, 0, 1, 2);
  return page;
}

QFrame* MainWindow::build_news_panel() {
  news_frame = new QFrame;
  news_frame->setObjectName("newsPanel");
  news_frame->setMinimumWidth(500);
  news_frame->setMaximumWidth(560);
  auto* layout = new QVBoxLayout(news_frame);
  layout->setContentsMargins(24, 22, 24, 22);
  layout->setSpacing(0);
  layout->addWidget(named_label("LATEST UPDATES", "newsHeader"));
  news_items = new QVBoxLayout;
  news_items->setSpacing(0);
  news_items->addWidget(news_row(">", "Welcome to Carrowind"));
  news_items->addWidget(news_row("*", "Patch 1.0.1 Notes (Coming Soon)"));
  layout->addLayout(news_items);
  return news_frame;
}

QWidget* MainWindow::build_auth_stack() {
  auto* stack = new QWidget;
  stack->setObjectName("authStack");
  auto* stack_layout = new QVBoxLayout(stack);
  stack_layout->setContentsMargins(0, 0, 0, 0);
  stack_layout->setSpacing(10);

  login_panel = new QFrame;
  login_panel->setObjectName("loginPanel");
  auto* grid = new QGridLayout(login_panel);
  grid->setContentsMargins(22, 14, 22, 14);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(8);
  grid->addWidget(named_label("USERNAME", "fieldLabel"), 0, 0);
  grid->addWidget(named_label("PASSWORD", "fieldLabel"), 0, 1);
  email_input = new QLineEdit;
  email_input->setObjectName("loginField");
  email_input->setPlaceholderText("Enter username...");
  grid->addWidget(email_input, 1, 0);
  password_input = new QLineEdit;
  password_input->setObjectName("loginField");
  password_input->setPlaceholderText("Password");
  password_input->setEchoMode(QLineEdit::Password);
  grid->addWidget(password_input, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  login_btn = named_button("Log In", "authButton");
  signup_btn = named_button("Create Account", "authButton");
  dev_token_btn = named_button("Use Dev Token", "devTokenButton");
  buttons->addWidget(login_btn);
  buttons->addWidget(signup_btn);
  buttons->addWidget(dev_token_btn);
  grid->addLayout(buttons, 2, 0, 1, 2);
  auth_status = named_label("", "authStatus");
  auth_status->setWordWrap(true);
  grid->addWidget(auth_status, 3, 0, 1, 2);

  connect(email_input, &QLineEdit::returnPressed, this, &MainWindow::on_login_clicked);
  connect(password_input, &QLineEdit::returnPressed, this, &MainWindow::on_login_clicked);
  connect(login_btn, &QPushButton::clicked, this, &MainWindow::on_login_clicked);
  connect(signup_btn, &QPushButton::clicked, this, &MainWindow::on_signup_clicked);
  connect(dev_token_btn, &QPushButton::clicked, this, &MainWindow::on_dev_token_clicked);

  account_widget = new QFrame;
  account_widget->setObjectName("accountPanel");
  auto* account_layout = new QHBoxLayout(account_widget);
  account_layout->setContentsMargins(22, 14, 22, 14);
  account_layout->setSpacing(12);
  account_email = named_label("", "accountEmail");
  account_layout->addWidget(account_email, 1);
  signout_btn = named_button("Sign out", "authButton");
  account_layout->addWidget(signout_btn);
  connect(signout_btn, &QPushButton::clicked, this, &MainWindow::on_sign_out);
  account_widget->hide();

  stack_layout->addWidget(login_panel);
  stack_layout->addWidget(account_widget);
  return stack;
}

QFrame* MainWindow::build_status_tile() {
  auto* tile = new QFrame;
  tile->setObjectName("statusTile");
  tile->setFixedWidth(278);
  auto* layout = new QVBoxLayout(tile);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(8);

  // Both may show long paths, in a box of fixed width.
  patch_status = new WrappingLabel;
  patch_status->setObjectName("patchStatus");
  layout->addWidget(patch_status, 1);
  install_dir_label = new WrappingLabel;
  install_dir_label->setObjectName("installDirLabel");
  layout->addWidget(install_dir_label);

  auto* channel_row = new QHBoxLayout;
  channel_row->setSpacing(8);
  channel_row->addWidget(named_label("Channel", "channelLabel"));
  channel_combo = new QComboBox;
  channel_combo->setObjectName("channelSelect");
  for (const UpdateChannel& channel : update_channel_choices()) {
    channel_combo->addItem(qtext(channel.label), qtext(channel.key));
  }
  if (const int index = channel_combo->findData(qtext(config_.update_channel)); index >= 0) {
    channel_combo->setCurrentIndex(index);
  }
  channel_row->addWidget(channel_combo, 1);
  layout->addLayout(channel_row);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  change_install_dir_btn = named_button("Change", "smallButton");
  connect(change_install_dir_btn, &QPushButton::clicked, this, &MainWindow::on_change_install_dir);
  launcher_update_btn = named_button("Launcher Update", "smallButton");
  connect(launcher_update_btn, &QPushButton::clicked, this, &MainWindow::on_launcher_update_clicked);
  buttons->addWidget(change_install_dir_btn);
  buttons->addWidget(launcher_update_btn);
  layout->addLayout(buttons);
  return tile;
}

QFrame* MainWindow::setup_bottom_bar() {
  auto* bar = new QFrame;
  bar->setObjectName("bottomBar");
  bar->setFixedHeight(196);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(22, 0, 22, 0);
  layout->setSpacing(18);

  layout->addWidget(build_status_tile());

  auto* actions = new QFrame;
  actions->setObjectName("actionStack");
  auto* actions_layout = new QVBoxLayout(actions);
  actions_layout->setContentsMargins(0, 0, 0, 0);
  actions_layout->setSpacing(8);
  update_btn = named_button("", "updateButton");
  update_btn->setFixedSize(238, 94);
  connect(update_btn, &QPushButton::clicked, this, &MainWindow::on_update_clicked);
  // Connected only now, after the selector was filled, so filling it ran no handler.
  connect(channel_combo, &QComboBox::currentIndexChanged, this, &MainWindow::on_update_channel_changed);
  update_channel_ui();
  actions_layout->addWidget(update_btn);
  reset_settings_btn = named_button("Reset Settings", "resetSettingsButton");
  reset_settings_btn->setToolTip("Reset saved game display settings without clearing auth or saves");
  reset_settings_btn->setFixedSize(238, 40);
  connect(reset_settings_btn, &QPushButton::clicked, this, &MainWindow::on_reset_settings_clicked);
  actions_layout->addWidget(reset_settings_btn);
  layout->addWidget(actions, 0, Qt::AlignVCenter);

  auto* log_panel = new QFrame;
  log_panel->setObjectName("logPanel");
  log_panel->setMinimumWidth(300);
  auto* log_layout = new QVBoxLayout(log_panel);
  log_layout->setContentsMargins(10, 8, 10, 8);
  log_layout->setSpacing(8);
  update_log = new QPlainTextEdit;
  update_log->setObjectName("updateLog");
  update_log->setReadOnly(true);
  // The document drops its oldest blocks itself, so appending stays cheap however full it is.
  update_log->setMaximumBlockCount(UPDATE_LOG_MAX_LINES);
  update_log->setPlainText("Launcher initialized... [OK]\nManifest source ready... [OK]\nSystem files ready... [OK]");
  log_layout->addWidget(update_log, 1);
  progress_bar = new QProgressBar;
  progress_bar->setObjectName("updateProgress");
  progress_bar->setTextVisible(true);
  progress_bar->hide();
  log_layout->addWidget(progress_bar);
  layout->addWidget(log_panel, 1);

  play_btn = named_button("START\nGAME", "playButton");
  play_btn->setFixedSize(150, 150);
  play_btn->setFlat(false);
  play_btn->setCursor(Qt::PointingHandCursor);
  play_btn->setToolTip("Start Carrowind");
  play_btn->setEnabled(false);
  connect(play_btn, &QPushButton::clicked, this, &MainWindow::on_play);
  layout->addWidget(play_btn, 0, Qt::AlignRight | Qt::AlignVCenter);
  return bar;
}

void MainWindow::append_update_log(const QString& message) {
  if (message.isEmpty() || update_log == nullptr) {
    return;
  }
  update_log->appendPlainText(message);
}

}  // namespace carrowind
