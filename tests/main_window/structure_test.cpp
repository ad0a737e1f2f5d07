// The window as built: names, texts, sizes and layout that the stylesheet and the other
// handlers rely on.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include "main_window/drag_title_bar.hpp"
#include "main_window/image_background_widget.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"

namespace carrowind::testing {
namespace {

using StructureTest = WindowTest;

// Everything here is read from the window as open_window leaves it, before any event is processed
// and without showing it. The sizes are therefore the ones the constructor set, not what a layout
// or a window manager made of them later.
TEST_F(StructureTest, WindowFrame) {
  MainWindow& w = open_window();
  EXPECT_EQ(w.windowTitle(), "Carrowind");
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  // expandedTo takes the larger value in each direction, so the two sides are equal exactly when
  // the minimum is at least 1120 wide and 660 high. A minimum of 1120 x 700 passes; 1000 x 700
  // would expand to 1120 x 700 and fail.
  EXPECT_EQ(w.minimumSize().expandedTo(QSize(1120, 660)), w.minimumSize());
  EXPECT_EQ(w.size(), QSize(1280, 720));
  EXPECT_EQ(w.centralWidget()->objectName(), "launcherRoot");
  ASSERT_NE(probe(w).silent_sign_in_timer(), nullptr);
  // An interval of 0 fires on the first pass of the event loop. open_window has already stopped
  // this timer and the start-up check, so their settings are checked here and not whether they
  // run.
  EXPECT_EQ(probe(w).silent_sign_in_timer()->interval(), 0);
  EXPECT_EQ(probe(w).startup_check_timer()->interval(), 1500);
  EXPECT_TRUE(probe(w).startup_check_timer()->isSingleShot());
  ASSERT_NE(probe(w).auto_update_timer(), nullptr);
  // 900000 ms is 15 minutes. Unlike the two start-up timers, this one repeats and is not stopped
  // by the fixture, so it is still active here.
  EXPECT_EQ(probe(w).auto_update_timer()->interval(), 900000);
  EXPECT_FALSE(probe(w).auto_update_timer()->isSingleShot());
  EXPECT_TRUE(probe(w).auto_update_timer()->isActive());
}

TEST_F(StructureTest, WidgetsHaveTheirNamesTextsAndSizes) {
  MainWindow& w = open_window();
  struct Expected {
    QWidget* widget;
    const char* object_name;
    QString text;
    QSize fixed_size;  // invalid when the widget has none
  };
  // A default QSize is -1 x -1 and so not valid, which makes the size check below skip the rows
  // that use it. QSize(0, 0) would not do, because it counts as valid.
  const QSize none;
  const Expected table[] = {
      {find_widgets(w).launcher_shell, "launcherShell", {}, none},
      {find_widgets(w).main_page, "contentViewport", {}, none},
      {find_widgets(w).bottom_bar, "bottomBar", {}, none},
      {find_widgets(w).news_frame, "newsPanel", {}, none},
      {find_widgets(w).login_panel, "loginPanel", {}, none},
      {find_widgets(w).login_btn, "authButton", "Log In", none},
      {find_widgets(w).signup_btn, "authButton", "Create Account", none},
      {find_widgets(w).dev_token_btn, "devTokenButton", "Use Dev Token", none},
      {find_widgets(w).auth_status, "authStatus", {}, none},
      {find_widgets(w).account_widget, "accountPanel", {}, none},
      {find_widgets(w).account_email, "accountEmail", {}, none},
      {find_widgets(w).signout_btn, "authButton", "Sign out", none},
      {find_widgets(w).patch_status, "patchStatus", {}, none},
      {find_widgets(w).install_dir_label, "installDirLabel", {}, none},
      {find_widgets(w).channel_combo, "channelSelect", {}, none},
      {find_widgets(w).change_install_dir_btn, "smallButton", "Change", none},
      {find_widgets(w).launcher_update_btn, "smallButton", "Launcher Update", none},
      {find_widgets(w).update_btn, "updateButton", "UPDATE FROM\nDEVSERVER", QSize(238, 94)},
      {find_widgets(w).reset_settings_btn, "resetSettingsButton", "Reset Settings", QSize(238, 40)},
      {find_widgets(w).update_log, "updateLog", {}, none},
      {find_widgets(w).progress_bar, "updateProgress", {}, none},
      {find_widgets(w).play_btn, "playButton", "START\nGAME", QSize(150, 150)},
  };
  for (const Expected& e : table) {
    ASSERT_NE(e.widget, nullptr) << e.object_name;
    EXPECT_EQ(e.widget->objectName(), e.object_name);
    // The text is compared only for push buttons whose row gives one. A row's {} leaves a null
    // QString, while an empty literal would be non-null and demand a button without text.
    if (auto* button = qobject_cast<QPushButton*>(e.widget); button && !e.text.isNull()) {
      EXPECT_EQ(button->text(), e.text) << e.object_name;
    }
    if (e.fixed_size.isValid()) {
      // A widget has a fixed size when its minimum and maximum are the same, so both are compared:
      // the update button must report 238 x 94 twice.
      EXPECT_EQ(e.widget->minimumSize(), e.fixed_size) << e.object_name;
      EXPECT_EQ(e.widget->maximumSize(), e.fixed_size) << e.object_name;
    }
  }
  EXPECT_EQ(find_widgets(w).title_bar->objectName(), "titleBar");
  EXPECT_EQ(find_widgets(w).title_bar->maximumHeight(), 76);
  EXPECT_EQ(find_widgets(w).bottom_bar->maximumHeight(), 196);
  EXPECT_EQ(w.findChild<QFrame*>("statusTile")->maximumWidth(), 278);
  EXPECT_EQ(w.findChild<QFrame*>("logPanel")->minimumWidth(), 300);
  EXPECT_EQ(find_widgets(w).news_frame->minimumWidth(), 500);
  EXPECT_EQ(find_widgets(w).news_frame->maximumWidth(), 560);

  EXPECT_EQ(find_widgets(w).email_input->placeholderText(), "Enter username...");
  EXPECT_EQ(find_widgets(w).password_input->placeholderText(), "Password");
  EXPECT_EQ(find_widgets(w).password_input->echoMode(), QLineEdit::Password);
  EXPECT_EQ(find_widgets(w).reset_settings_btn->toolTip(),
            "Reset saved game display settings without clearing auth or saves");
  EXPECT_EQ(find_widgets(w).play_btn->toolTip(), "Start Carrowind");
  EXPECT_EQ(find_widgets(w).play_btn->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(find_widgets(w).play_btn->isEnabled());
  // The window is not shown in this test, so isVisible would be false for all its widgets.
  // isHidden reports a widget's own state, whatever its parent's.
  EXPECT_TRUE(find_widgets(w).progress_bar->isHidden());
  EXPECT_TRUE(find_widgets(w).progress_bar->isTextVisible());
  EXPECT_TRUE(find_widgets(w).account_widget->isHidden());
  EXPECT_FALSE(find_widgets(w).login_panel->isHidden());
  EXPECT_TRUE(find_widgets(w).update_log->isReadOnly());

  // Several labels share an object name, such as the two newsIcon and the two newsTitle, so a
  // search by name alone could not tell them apart. Each label becomes one "name=text" entry, and
  // the order in which they are found does not matter.
  QStringList labels;
  for (QLabel* label : w.findChildren<QLabel*>()) {
    labels << label->objectName() + "=" + label->text();
  }
  for (const char* expected :
       {"brandTitle=CARROWIND", "brandSubtitle=LAUNCHER", "newsHeader=LATEST UPDATES", "newsIcon=>", "newsIcon=*",
        "newsTitle=Welcome to Carrowind", "newsTitle=Patch 1.0.1 Notes (Coming Soon)", "fieldLabel=USERNAME",
        "fieldLabel=PASSWORD", "channelLabel=Channel"}) {
    EXPECT_TRUE(labels.contains(expected)) << expected;
  }
  const auto read_more = w.findChildren<QPushButton*>("minorButton");
  ASSERT_EQ(read_more.size(), 2);
  for (QPushButton* button : read_more) {
    EXPECT_EQ(button->text(), "READ MORE");
    EXPECT_FALSE(button->isEnabled());
  }
  const auto controls = w.findChildren<QPushButton*>("windowControl");
  // The indexes below follow the order of the buttons among their parent's children. The count is
  // asserted first, so that a missing button ends the test instead of reading past the list.
  ASSERT_EQ(controls.size(), 2);
  EXPECT_EQ(controls[0]->text(), "-");
  EXPECT_EQ(controls[1]->text(), "X");
  EXPECT_EQ(controls[1]->minimumSize(), QSize(42, 34));
}

// Where the player finds each part of the window, at its first size and at its smallest: the title
// bar over the content, the news at the content's left and the sign-in panel at its top right, the
// bottom bar under both, and along it from the left the status tile, the update and reset buttons
// one above the other, the log, and Play at its right end; nothing outside the window.
TEST_F(StructureTest, EachPartSitsWhereThePlayerFindsIt) {
  MainWindow& w = open_window();
  w.show();
  const WindowWidgets x = find_widgets(w);
  QWidget* status_tile = w.findChild<QFrame*>("statusTile");
  QWidget* log_panel = w.findChild<QFrame*>("logPanel");
  ASSERT_NE(status_tile, nullptr);
  ASSERT_NE(log_panel, nullptr);
  for (const QSize size : {QSize(1280, 720), w.minimumSize()}) {
    SCOPED_TRACE(QString("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
    w.resize(size);
    // A resize can leave layout work waiting as posted events. Without this pass the rectangles
    // below could still be those of the previous size.
    QApplication::processEvents();
    // The parts sit in different parents, so their own positions cannot be compared. mapTo moves
    // each one's origin into the window's coordinates.
    const auto area = [&](QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    for (QWidget* part :
         std::initializer_list<QWidget*>{x.title_bar, x.main_page, x.news_frame, x.login_panel, x.bottom_bar,
                                         status_tile, x.update_btn, x.reset_settings_btn, log_panel, x.play_btn}) {
      EXPECT_TRUE(w.rect().contains(area(part))) << part->objectName().toStdString();
    }
    // QRect::bottom() and right() give the last pixel inside, so parts that touch pass and an
    // overlap of one pixel fails. A bar from y 0 with height 76 has its bottom at 75, and content
    // that starts at 76 is accepted.
    EXPECT_LT(area(x.title_bar).bottom(), area(x.main_page).top());
    EXPECT_LT(area(x.main_page).bottom(), area(x.bottom_bar).top());
    EXPECT_LT(area(x.news_frame).right(), area(x.login_panel).left());
    EXPECT_EQ(area(x.news_frame).top(), area(x.login_panel).top());
    // The panel may end a margin short of the content's edge, but by less than 60 pixels: with the
    // content's last pixel at 1279, the panel's must be past 1219.
    EXPECT_GT(area(x.login_panel).right(), area(x.main_page).right() - 60);
    EXPECT_LT(area(status_tile).right(), area(x.update_btn).left());
    EXPECT_LT(area(x.update_btn).bottom(), area(x.reset_settings_btn).top());
    EXPECT_LT(area(x.update_btn).right(), area(log_panel).left());
    EXPECT_LT(area(log_panel).right(), area(x.play_btn).left());
    EXPECT_GT(area(x.play_btn).right(), area(x.bottom_bar).right() - 60);
  }
}

// At the smallest size the window allows, signed out and signed in, no widget is squeezed below
// the smallest size it can show itself at (at 1120 px the sign-in fields were cut off).
TEST_F(StructureTest, TheSmallestWindowHoldsEveryWidget) {
  MainWindow& w = open_window();
  w.show();
  w.resize(w.minimumSize());
  // The signed-out pass has to come first, as nothing in the loop clears the session again.
  for (const bool signed_in : {false, true}) {
    if (signed_in) {
      probe(w).sign_in_as(AuthSession{"t", "r", 1e12, "player@example.com", "u"});
      // sign_in_as only stores the session and touches no widget, so the sign-in part of the
      // window has to be refreshed separately.
      probe(w).update_auth_ui();
    }
    QApplication::processEvents();
    for (QWidget* widget : w.findChildren<QWidget*>()) {
      // Two limits count, the smallest size the widget's contents ask for and the minimum set on
      // it, and the larger one holds in each direction. A hint of 80 x 20 with a set minimum of 42
      // x 34 asks for 80 x 34.
      const QSize least = widget->minimumSizeHint().expandedTo(widget->minimumSize());
      // A hidden widget is given no room by its layout, so its size says nothing. The account
      // panel, for one, is hidden while signed out.
      if (!widget->isVisible() || !least.isValid()) {
        continue;
      }
      EXPECT_GE(widget->width(), least.width()) << widget->objectName().toStdString() << " signed in " << signed_in;
      EXPECT_GE(widget->height(), least.height()) << widget->objectName().toStdString() << " signed in " << signed_in;
    }
  }
}

TEST_F(StructureTest, UpdateLogStartsWithThreeLinesAndKeepsTheLastEighty) {
  MainWindow& w = open_window();
  EXPECT_EQ(find_widgets(w).update_log->toPlainText(),
            "Launcher initialized... [OK]\nManifest source ready... [OK]\nSystem files ready... [OK]");
  // An empty line is dropped, not added as a blank block, so the count stays at the three opening
  // lines.
  probe(w).append_update_log("");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
  // 3 opening lines and 77 more make exactly 80, the most the log keeps, so the first line must
  // still be there afterwards.
  for (int i = 1; i <= 77; ++i) {
    probe(w).append_update_log(QString("line %1").arg(i));
  }
  EXPECT_EQ(find_widgets(w).update_log->document()->firstBlock().text(), "Launcher initialized... [OK]");
  probe(w).append_update_log("line 78");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 80);
  EXPECT_EQ(find_widgets(w).update_log->document()->firstBlock().text(), "Manifest source ready... [OK]");
  probe(w).append_update_log("first part\nsecond part");
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 80);
  EXPECT_EQ(find_widgets(w).update_log->document()->lastBlock().text(), "second part");
  EXPECT_EQ(find_widgets(w).update_log->document()->firstBlock().text(), "line 1");
}

TEST_F(StructureTest, ChannelSelectorIsFilledWithoutRunningItsHandler) {
  // The file has to be written before open_window, which loads the configuration from the home
  // folder.
  write_text(settings_file(), R"({"update_channel": "prod", "extra": 1})");
  const std::string before = read_text(settings_file());
  MainWindow& w = open_window();
  ASSERT_EQ(find_widgets(w).channel_combo->count(), 2);
  EXPECT_EQ(find_widgets(w).channel_combo->itemText(0), "Dev");
  EXPECT_EQ(find_widgets(w).channel_combo->itemData(0).toString(), "dev");
  EXPECT_EQ(find_widgets(w).channel_combo->itemText(1), "Prod");
  EXPECT_EQ(find_widgets(w).channel_combo->itemData(1).toString(), "prod");
  EXPECT_EQ(find_widgets(w).channel_combo->currentText(), "Prod");
  EXPECT_EQ(find_widgets(w).update_btn->text(), "UPDATE FROM\nPROD");
  EXPECT_EQ(find_widgets(w).update_btn->toolTip(), QString::fromStdString(PROD_MANIFEST_URL));
  EXPECT_EQ(find_widgets(w).channel_combo->toolTip(), QString::fromStdString(PROD_MANIFEST_URL));
  // Three signs that filling the selector did not count as the player's choice: no line was added
  // to the log, the status does not announce a channel, and the settings file was not saved again.
  EXPECT_EQ(find_widgets(w).update_log->document()->blockCount(), 3);
  EXPECT_NE(find_widgets(w).patch_status->text(), "Prod channel selected.");
  // The whole text is compared, the "extra" key and the spacing included, so a save that only
  // reorders or reformats the file fails too.
  EXPECT_EQ(read_text(settings_file()), before);
}

}  // namespace
}  // namespace carrowind::testing
