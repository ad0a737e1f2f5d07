// The cover art, the logo and dragging the frameless window.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "main_window/drag_title_bar.hpp"
#include "main_window/image_background_widget.hpp"
#include "main_window/qt_text.hpp"
#include "main_window/window_fixture.hpp"
#include "main_window/window_probe.hpp"
#include "main_window/wrapping_label.hpp"

namespace carrowind::testing {
namespace {

// A new QImage has uninitialised pixels. Filling it first gives every pixel a known value, so a
// check on a place the widget leaves unpainted does not depend on leftover memory.
QImage render(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget.render(&image);
  return image;
}

// The file format follows from the path's extension. ASSERT_TRUE needs a function returning void
// and leaves only this helper: after a failed save the test is marked as failed but runs on.
void save_image(const std::filesystem::path& path, QColor colour, QSize size) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

TEST(ImageBackgroundWidget, PaintsAFlatColourWithoutAnImage) {
  ImageBackgroundWidget widget(std::filesystem::path("/nonexistent/Veilmoor.png"));
  widget.resize(120, 80);
  const QImage image = render(widget);
  EXPECT_EQ(image.pixelColor(60, 40), QColor("#10151c"));
  EXPECT_EQ(image.pixelColor(6, 6), QColor("#10151c"));
  // Outside the inner rectangle nothing of it is painted.
  EXPECT_NE(image.pixelColor(5, 40), QColor("#10151c"));
}

TEST(ImageBackgroundWidget, CoversTheInnerRectangleWithVeiledArt) {
  TempDir folder;
  const auto path = folder.path() / "art.png";
  save_image(path, QColor(200, 40, 40), QSize(40, 10));
  ImageBackgroundWidget widget(path);
  // With 6 pixels off each side, 100 x 80 remain to be covered. The 40 x 10 image needs a factor
  // of 8 to fill the height and becomes 320 x 80, cropped at the sides; fitting it inside by a
  // factor of 2.5 would give 100 x 25 and leave bands above and below.
  widget.resize(112, 92);
  const QImage image = render(widget);
  // Red at alpha 201/255 over the art: the dark veil of alpha 54.
  const QColor veiled = image.pixelColor(56, 46);
  // The weights 201 and 54 add up to 255. For red, 200 * 201 / 255 gives 157 and 7 * 54 / 255
  // gives 1, so 158 is expected. The tolerance of 2 takes up the fractions that integer division
  // drops, as the exact value is about 159.1.
  EXPECT_NEAR(veiled.red(), 200 * 201 / 255 + 7 * 54 / 255, 2);
  EXPECT_NEAR(veiled.green(), 40 * 201 / 255 + 11 * 54 / 255, 2);
  EXPECT_NEAR(veiled.blue(), 40 * 201 / 255 + 18 * 54 / 255, 2);
  // Scaled by expanding: the wide image still reaches the top and bottom of the inner area.
  EXPECT_EQ(image.pixelColor(56, 6), veiled);
  // The height of 92 less the 6 pixel edge puts the last inner row at 85; row 86 is the first
  // outside.
  EXPECT_EQ(image.pixelColor(56, 85), veiled);
  EXPECT_NE(image.pixelColor(56, 86), veiled);
}

using WindowImages = WindowTest;

TEST_F(WindowImages, WithoutResourcesTheLogoIsALetterAndThereIsNoIcon) {
  MainWindow& w = open_window();
  EXPECT_FALSE(probe(w).logo_image_path().has_value());
  EXPECT_FALSE(probe(w).background_image_path().has_value());
  auto* logo = w.findChild<QLabel*>("brandLogo");
  EXPECT_EQ(logo->text(), "C");
  EXPECT_EQ(logo->minimumSize(), QSize(48, 48));
  EXPECT_TRUE(w.windowIcon().isNull());
}

TEST_F(WindowImages, AnUndecodableLogoAlsoGivesTheLetter) {
  write_text(resources_root.path() / "resources" / "logo-square_192.png", "not a png");
  MainWindow& w = open_window();
  // The look-up goes by the file being there and does not decode it. The letter therefore comes
  // from the failed decoding, a different path from the missing file above.
  EXPECT_TRUE(probe(w).logo_image_path().has_value());
  EXPECT_EQ(w.findChild<QLabel*>("brandLogo")->text(), "C");
}

TEST_F(WindowImages, TheLogoIsScaledIntoTheTitleBarAndBecomesTheIcon) {
  // Both images must exist before open_window, because the logo and the icon are set while the
  // window is built.
  save_image(resources_root.path() / "resources" / "logo-square_192.png", Qt::cyan, QSize(192, 96));
  save_image(resources_root.path() / "resources" / "backgrounds" / "Veilmoor.png", Qt::blue, QSize(64, 36));
  MainWindow& w = open_window();
  ASSERT_TRUE(probe(w).background_image_path().has_value());
  auto* logo = w.findChild<QLabel*>("brandLogo");
  EXPECT_TRUE(logo->text().isEmpty());
  // The 2:1 shape is kept: 192 x 96 scaled to a width of 40 gives a height of 20, not a stretched
  // 40 x 40.
  EXPECT_EQ(logo->pixmap().size(), QSize(40, 20));
  EXPECT_FALSE(w.windowIcon().isNull());
}

// The local position is the same in each event, so only the global one tells how far the pointer
// went. `button` is the one that caused the event, hence NoButton for moves, and `held` is what is
// down after it. sendEvent returns once the event is handled, so the result can be checked at
// once.
void send_mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(10, 10), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST_F(WindowImages, DraggingTheTitleBarWithTheLeftButtonMovesTheWindow) {
  MainWindow& w = open_window();
  w.move(100, 100);
  // The position is read back instead of assumed to be (100, 100), as the platform may place the
  // window elsewhere.
  const QPoint start = w.frameGeometry().topLeft();
  QWidget* bar = find_widgets(w).title_bar;

  send_mouse(bar, QEvent::MouseButtonPress, start + QPoint(50, 20), Qt::RightButton, Qt::RightButton);
  send_mouse(bar, QEvent::MouseMove, start + QPoint(90, 60), Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(w.frameGeometry().topLeft(), start);
  send_mouse(bar, QEvent::MouseButtonRelease, start + QPoint(90, 60), Qt::RightButton, Qt::NoButton);

  send_mouse(bar, QEvent::MouseButtonPress, start + QPoint(50, 20), Qt::LeftButton, Qt::LeftButton);
  // The pointer goes from (50, 20) to (80, 50) relative to the start, so the window must follow by
  // (30, 30).
  send_mouse(bar, QEvent::MouseMove, start + QPoint(80, 50), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.frameGeometry().topLeft(), start + QPoint(30, 30));

  // Releasing any button ends the drag.
  send_mouse(bar, QEvent::MouseButtonRelease, start + QPoint(80, 50), Qt::RightButton, Qt::LeftButton);
  // The event still reports the left button as held, so a bar that looked only at that would go on
  // and move the window by (150, 180) from its start.
  send_mouse(bar, QEvent::MouseMove, start + QPoint(200, 200), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.frameGeometry().topLeft(), start + QPoint(30, 30));
}

// A failure that names a long path, as the player sees it in the status box: every line fits the
// box's width, nothing of the text is lost, and the whole of it shows on hover.
TEST_F(WindowImages, ALongPathInTheStatusBreaksInsideThePathAndShowsWholeOnHover) {
  MainWindow& w = open_window();
  auto* status = qobject_cast<WrappingLabel*>(find_widgets(w).patch_status);
  ASSERT_NE(status, nullptr);
  const QString text =
      "Could not open the launcher update: No program is associated with this kind of file: "
      "C:\\users\\player\\AppData\\Local\\Temp\\carrowind-launcher-updates\\0.1.21\\"
      "carrowind-launcher-0.1.21-windows-x64-portable.zip";
  status->setText(text);
  const int width = status->contentsRect().width();
  const QStringList lines = status->lines_for_width(width);
  EXPECT_GT(lines.size(), 2);
  // Joined without a separator, the lines must give back the exact text, so the spaces at the
  // breaks stay in the lines. That is why each line is trimmed before it is measured below.
  EXPECT_EQ(lines.join(""), text);
  for (const QString& line : lines) {
    EXPECT_LE(status->fontMetrics().horizontalAdvance(line.trimmed()), width) << line.toStdString();
  }
  EXPECT_GE(status->heightForWidth(status->width()),
            static_cast<int>(lines.size()) * status->fontMetrics().lineSpacing());

  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), status->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(status, &hover);
  EXPECT_EQ(QToolTip::text(), text);
  // The tooltip is shared by the whole application and would otherwise still be there for the
  // tests that follow.
  QToolTip::hideText();
}

// Message boxes break lines between words only; a path gets a place to break after each separator.
TEST(PathBreaks, AnInvisiblePlaceToBreakAfterEachSeparator) {
  const QString zero_width_space(QChar(0x200B));
  // Each separator stays and the break comes after it; the colon of the drive gets none. The
  // result is for display only, since with the added characters it no longer names the file.
  EXPECT_EQ(with_path_breaks("C:\\a\\b.zip"), "C:\\" + zero_width_space + "a\\" + zero_width_space + "b.zip");
  EXPECT_EQ(with_path_breaks("/home/p/x"),
            "/" + zero_width_space + "home/" + zero_width_space + "p/" + zero_width_space + "x");
  EXPECT_EQ(with_path_breaks("No separator here."), "No separator here.");
}

}  // namespace
}  // namespace carrowind::testing
