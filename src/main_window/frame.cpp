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

// The object name is what a Qt style sheet can select by, so renaming one can change how the
// widget looks. The label is made without a parent; adding it to a layout hands it to the widget
// that owns the layout, which later deletes it.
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

// Builds one line of the news list: a fixed icon box, a title that wraps and takes the remaining
// width, and a button. The row has no parent until the caller's layout takes it.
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
  // No handler is connected to this button, so it stays disabled.
  read_more->setEnabled(false);
  layout->addWidget(read_more);
  return row;
}

}  // namespace

// Builds the widget tree from the outside in and keeps pointers to the parts needed later. Qt owns
// the tree: the window takes root, and the layouts hand each added widget to the widget they
// belong to, so nothing here is deleted by hand.
void MainWindow::init_ui() {
  auto* root = new QWidget;
  root->setObjectName("launcherRoot");
  root->setAttribute(Qt::WA_TranslucentBackground);
  setCentralWidget(root);
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);

  load_fonts();

  launcher_shell_ = new QFrame;
  launcher_shell_->setObjectName("launcherShell");
  auto* shell_layout = new QVBoxLayout(launcher_shell_);
  shell_layout->setContentsMargins(18, 14, 18, 22);
  shell_layout->setSpacing(14);

  title_bar_ = setup_title_bar();
  shell_layout->addWidget(title_bar_);
  main_page_ = setup_combined_page();
  // Only the page stretches, since both bars have fixed heights. In a shell 800 pixels high, the
  // margins take 36, the two gaps 28 and the bars 76 and 196, which leaves 464 for the page.
  shell_layout->addWidget(main_page_, 1);
  bottom_bar_ = setup_bottom_bar();
  shell_layout->addWidget(bottom_bar_);
  root_layout->addWidget(launcher_shell_, 1);

  // The rest runs once the whole tree is built, so the widgets it works on exist by then.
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

  // An empty twin of the controls at the right end. With 118 pixels on either side and equal
  // stretches between, the brand stands in the middle of the bar; changing one width means
  // changing the other.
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
  // Null both when there is no logo path and when the file could not be loaded, so either way a
  // letter takes its place.
  if (logo_pixmap.isNull()) {
    logo->setText("C");
  } else {
    // Fits the picture into 40 by 40 without distorting it: 200 by 100 becomes 40 by 20, centred
    // in the 48 pixel box.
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
  // close() sends the window a close event, which can still be refused, rather than ending the
  // program directly.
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
  // Spare height goes to the second row alone, so the panels above keep the height they need and
  // the background shows below them.
  layout->setRowStretch(1, 1);

  // The alignment keeps each panel at its own size in its corner; without it the panel would be
  // stretched over its cell.
  layout->addWidget(build_news_panel(), 0, 0, Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(build_auth_stack(), 0, 1, Qt::AlignTop | Qt::AlignRight);
  auto* skyline = new QWidget;
  skyline->setObjectName("skylineSpace");
  layout->addWidget(skyline, 1, 0, 1, 2);
  return page;
}

QFrame* MainWindow::build_news_panel() {
  news_frame_ = new QFrame;
  news_frame_->setObjectName("newsPanel");
  news_frame_->setMinimumWidth(500);
  news_frame_->setMaximumWidth(560);
  auto* layout = new QVBoxLayout(news_frame_);
  layout->setContentsMargins(24, 22, 24, 22);
  layout->setSpacing(0);
  layout->addWidget(named_label("LATEST UPDATES", "newsHeader"));
  // The rows sit in a layout of their own, kept as a member, so they can be added or removed
  // without touching the header.
  news_items_ = new QVBoxLayout;
  news_items_->setSpacing(0);
  news_items_->addWidget(news_row(">", "Welcome to Carrowind"));
  news_items_->addWidget(news_row("*", "Patch 1.0.1 Notes (Coming Soon)"));
  layout->addLayout(news_items_);
  return news_frame_;
}

// Puts two panels in one place: the sign-in form and the account line. The account line starts
// hidden, and a hidden widget takes up no room in a layout, so showing one and hiding the other
// swaps them.
QWidget* MainWindow::build_auth_stack() {
  auto* stack = new QWidget;
  stack->setObjectName("authStack");
  auto* stack_layout = new QVBoxLayout(stack);
  stack_layout->setContentsMargins(0, 0, 0, 0);
  stack_layout->setSpacing(10);

  login_panel_ = new QFrame;
  login_panel_->setObjectName("loginPanel");
  auto* grid = new QGridLayout(login_panel_);
  grid->setContentsMargins(22, 14, 22, 14);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(8);
  grid->addWidget(named_label("USERNAME", "fieldLabel"), 0, 0);
  grid->addWidget(named_label("PASSWORD", "fieldLabel"), 0, 1);
  email_input_ = new QLineEdit;
  email_input_->setObjectName("loginField");
  email_input_->setPlaceholderText("Enter username...");
  grid->addWidget(email_input_, 1, 0);
  password_input_ = new QLineEdit;
  password_input_->setObjectName("loginField");
  password_input_->setPlaceholderText("Password");
  password_input_->setEchoMode(QLineEdit::Password);
  grid->addWidget(password_input_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  login_btn_ = named_button("Log In", "authButton");
  signup_btn_ = named_button("Create Account", "authButton");
  dev_token_btn_ = named_button("Use Dev Token", "devTokenButton");
  buttons->addWidget(login_btn_);
  buttons->addWidget(signup_btn_);
  buttons->addWidget(dev_token_btn_);
  grid->addLayout(buttons, 2, 0, 1, 2);
  auth_status_ = named_label("", "authStatus");
  auth_status_->setWordWrap(true);
  grid->addWidget(auth_status_, 3, 0, 1, 2);

  // Enter in either field does the same as the Log In button.
  connect(email_input_, &QLineEdit::returnPressed, this, &MainWindow::on_login_clicked);
  connect(password_input_, &QLineEdit::returnPressed, this, &MainWindow::on_login_clicked);
  connect(login_btn_, &QPushButton::clicked, this, &MainWindow::on_login_clicked);
  connect(signup_btn_, &QPushButton::clicked, this, &MainWindow::on_signup_clicked);
  connect(dev_token_btn_, &QPushButton::clicked, this, &MainWindow::on_dev_token_clicked);

  account_widget_ = new QFrame;
  account_widget_->setObjectName("accountPanel");
  auto* account_layout = new QHBoxLayout(account_widget_);
  account_layout->setContentsMargins(22, 14, 22, 14);
  account_layout->setSpacing(12);
  account_email_ = named_label("", "accountEmail");
  account_layout->addWidget(account_email_, 1);
  signout_btn_ = named_button("Sign out", "authButton");
  account_layout->addWidget(signout_btn_);
  connect(signout_btn_, &QPushButton::clicked, this, &MainWindow::on_sign_out);
  account_widget_->hide();

  stack_layout->addWidget(login_panel_);
  stack_layout->addWidget(account_widget_);
  return stack;
}

// Builds the box with the status, the install folder, the channel selector and two buttons. The
// selector is filled and set here but left unconnected; setup_bottom_bar connects it.
QFrame* MainWindow::build_status_tile() {
  auto* tile = new QFrame;
  tile->setObjectName("statusTile");
  tile->setFixedWidth(278);
  auto* layout = new QVBoxLayout(tile);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(8);

  // Both may show long paths, in a box of fixed width.
  patch_status_ = new WrappingLabel;
  patch_status_->setObjectName("patchStatus");
  layout->addWidget(patch_status_, 1);
  install_dir_label_ = new WrappingLabel;
  install_dir_label_->setObjectName("installDirLabel");
  layout->addWidget(install_dir_label_);

  auto* channel_row = new QHBoxLayout;
  channel_row->setSpacing(8);
  channel_row->addWidget(named_label("Channel", "channelLabel"));
  channel_combo_ = new QComboBox;
  channel_combo_->setObjectName("channelSelect");
  for (const UpdateChannel& channel : update_channel_choices()) {
    // The label is what the player sees; the key travels with the item as its data and is what the
    // setting is compared with, so a label can change freely.
    channel_combo_->addItem(qtext(channel.label), qtext(channel.key));
  }
  // findData answers -1 for a key that is not on offer. The selector then keeps its first item,
  // which Qt selects when it is added to an empty box.
  if (const int index = channel_combo_->findData(qtext(config_.update_channel)); index >= 0) {
    channel_combo_->setCurrentIndex(index);
  }
  channel_row->addWidget(channel_combo_, 1);
  layout->addLayout(channel_row);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  change_install_dir_btn_ = named_button("Change", "smallButton");
  connect(change_install_dir_btn_, &QPushButton::clicked, this, &MainWindow::on_change_install_dir);
  launcher_update_btn_ = named_button("Launcher Update", "smallButton");
  connect(launcher_update_btn_, &QPushButton::clicked, this, &MainWindow::on_launcher_update_clicked);
  buttons->addWidget(change_install_dir_btn_);
  buttons->addWidget(launcher_update_btn_);
  layout->addLayout(buttons);
  return tile;
}

// Lays out, from left to right, the status tile, the update and reset buttons, the log and the
// play button. The log takes the spare width, as the one part added with a stretch.
QFrame* MainWindow::setup_bottom_bar() {
  auto* bar = new QFrame;
  bar->setObjectName("bottomBar");
  bar->setFixedHeight(196);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(22, 0, 22, 0);
  layout->setSpacing(18);

  // Has to come before the connections below: it creates channel_combo_, and a connection needs an
  // existing widget.
  layout->addWidget(build_status_tile());

  auto* actions = new QFrame;
  actions->setObjectName("actionStack");
  auto* actions_layout = new QVBoxLayout(actions);
  actions_layout->setContentsMargins(0, 0, 0, 0);
  actions_layout->setSpacing(8);
  update_btn_ = named_button("", "updateButton");
  update_btn_->setFixedSize(238, 94);
  connect(update_btn_, &QPushButton::clicked, this, &MainWindow::on_update_clicked);
  // Connected only now, after the selector was filled, so filling it ran no handler.
  connect(channel_combo_, &QComboBox::currentIndexChanged, this, &MainWindow::on_update_channel_changed);
  // Called by hand because the starting selection ran no handler. It comes after update_btn_ was
  // made, which so far has no text.
  update_channel_ui();
  actions_layout->addWidget(update_btn_);
  reset_settings_btn_ = named_button("Reset Settings", "resetSettingsButton");
  reset_settings_btn_->setToolTip("Reset saved game display settings without clearing auth or saves");
  reset_settings_btn_->setFixedSize(238, 40);
  connect(reset_settings_btn_, &QPushButton::clicked, this, &MainWindow::on_reset_settings_clicked);
  actions_layout->addWidget(reset_settings_btn_);
  // The two buttons need 94 + 8 + 40 = 142 pixels of the bar's 196, so centring leaves 27 above
  // and below.
  layout->addWidget(actions, 0, Qt::AlignVCenter);

  auto* log_panel = new QFrame;
  log_panel->setObjectName("logPanel");
  log_panel->setMinimumWidth(300);
  auto* log_layout = new QVBoxLayout(log_panel);
  log_layout->setContentsMargins(10, 8, 10, 8);
  log_layout->setSpacing(8);
  update_log_ = new QPlainTextEdit;
  update_log_->setObjectName("updateLog");
  update_log_->setReadOnly(true);
  // The document drops its oldest blocks itself, so appending stays cheap however full it is.
  update_log_->setMaximumBlockCount(UPDATE_LOG_MAX_LINES);
  // These three lines count towards the limit of 80, so 77 more one-line messages fit before the
  // first line is dropped.
  update_log_->setPlainText("Launcher initialized... [OK]\nManifest source ready... [OK]\nSystem files ready... [OK]");
  log_layout->addWidget(update_log_, 1);
  progress_bar_ = new QProgressBar;
  progress_bar_->setObjectName("updateProgress");
  progress_bar_->setTextVisible(true);
  // While the bar is hidden the log fills its place.
  progress_bar_->hide();
  log_layout->addWidget(progress_bar_);
  layout->addWidget(log_panel, 1);

  play_btn_ = named_button("START\nGAME", "playButton");
  play_btn_->setFixedSize(150, 150);
  play_btn_->setFlat(false);
  play_btn_->setCursor(Qt::PointingHandCursor);
  play_btn_->setToolTip("Start Carrowind");
  // Starts disabled, so a click cannot reach on_play until other code enables the button.
  play_btn_->setEnabled(false);
  connect(play_btn_, &QPushButton::clicked, this, &MainWindow::on_play);
  layout->addWidget(play_btn_, 0, Qt::AlignRight | Qt::AlignVCenter);
  return bar;
}

// Adds a message below what the log already holds. Empty messages are dropped, as they would add a
// blank line, and so are those that come while the log pointer is null.
void MainWindow::append_update_log(const QString& message) {
  if (message.isEmpty() || update_log_ == nullptr) {
    return;
  }
  update_log_->appendPlainText(message);
}

}  // namespace carrowind
