// The frameless window's title bar: dragging it with the left button moves the window.
#pragma once

#include <QFrame>
#include <QPoint>
#include <optional>

namespace carrowind {

class DragTitleBar : public QFrame {
  Q_OBJECT

 public:
  explicit DragTitleBar(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Where in the window's frame the drag took hold.
  std::optional<QPoint> _drag_position;
};

}  // namespace carrowind
