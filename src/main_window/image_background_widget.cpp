/*
 * Loads a picture once, at construction, and on each paint scales it to cover the frame's inner
 * area, centres it and darkens it. With no path, or a file that fails to load, the pixmap stays
 * null and a plain dark fill takes its place.
 */
#include "image_background_widget.hpp"

#include <QColor>
#include <QPainter>

#include "qt_text.hpp"

namespace carrowind {
namespace {

// Rounds toward negative infinity, so an odd overflow is cut one pixel more on the left or top.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

ImageBackgroundWidget::ImageBackgroundWidget(const std::optional<std::filesystem::path>& image_path, QWidget* parent)
    : QFrame(parent) {
  if (image_path) {
    _pixmap.load(native_path_qtext(*image_path));
  }
}

void ImageBackgroundWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  const QRect inner = rect().adjusted(6, 6, -6, -6);
  QPainter painter(this);
  // The scaled picture usually overflows the inner area, and without the clip it would paint over
  // the border.
  painter.setClipRect(inner);
  if (_pixmap.isNull()) {
    painter.fillRect(inner, QColor("#10151c"));
    return;
  }
  // Expanding fills the area and lets one side overflow. A 1600x1000 picture in a 1000x500 area
  // becomes 1000x625, and y moves by floor_half(-125) = -63, cutting 63 rows above and 62 below.
  const QPixmap scaled = _pixmap.scaled(inner.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const int x = inner.left() + floor_half(inner.width() - scaled.width());
  const int y = inner.top() + floor_half(inner.height() - scaled.height());
  painter.drawPixmap(x, y, scaled);
  painter.fillRect(inner, QColor(7, 11, 18, 54));
}

}  // namespace carrowind
