/*
 * Moves the window with the mouse: a left press stores the cursor's offset from the window's
 * corner, moves keep that offset, and a release forgets it.
 */
#include "drag_title_bar.hpp"

#include <QMouseEvent>

namespace carrowind {

DragTitleBar::DragTitleBar(QWidget* parent) : QFrame(parent) {}

void DragTitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Pressing at (500, 300) with the frame at (400, 280) stores (100, 20); moving to (510, 300)
    // then puts the frame at (410, 280).
    _drag_position = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void DragTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (_drag_position && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - *_drag_position);
    event->accept();
    return;
  }
  QFrame::mouseMoveEvent(event);
}

void DragTitleBar::mouseReleaseEvent(QMouseEvent* event) {
  _drag_position.reset();
  QFrame::mouseReleaseEvent(event);
}

}  // namespace carrowind
