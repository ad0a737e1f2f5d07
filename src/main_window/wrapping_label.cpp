#include "wrapping_label.hpp"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <cmath>

namespace carrowind {
namespace {

// Before layout the box has no width yet; this is the width a short status asks for.
constexpr int PREFERRED_WIDTH = 240;

}  // namespace

std::unique_ptr<QTextLayout> WrappingLabel::laid_out(int width) const {
  QString text = this->text();
  text.replace('\n', QChar::LineSeparator);
  auto layout = std::make_unique<QTextLayout>(text, font());
  QTextOption option(alignment());
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(std::max(width, 1));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return layout;
}

QStringList WrappingLabel::lines_for_width(int width) const {
  const auto layout = laid_out(width);
  QStringList lines;
  for (int i = 0; i < layout->lineCount(); ++i) {
    const QTextLine line = layout->lineAt(i);
    lines.append(layout->text().mid(line.textStart(), line.textLength()));
  }
  return lines;
}

int WrappingLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const auto layout = laid_out(width - margins.left() - margins.right());
  return static_cast<int>(std::ceil(layout->boundingRect().height())) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const { return {PREFERRED_WIDTH, heightForWidth(PREFERRED_WIDTH)}; }

QSize WrappingLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void WrappingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect box = contentsRect();
  const auto layout = laid_out(box.width());
  const qreal height = layout->boundingRect().height();
  // Vertically as the label is aligned while the text fits; from the top once it does not, so
  // that its beginning is what shows.
  qreal top = box.top();
  if (height < box.height()) {
    if (alignment() & Qt::AlignVCenter) {
      top += (box.height() - height) / 2;
    } else if (alignment() & Qt::AlignBottom) {
      top += box.height() - height;
    }
  }
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  for (int i = 0; i < layout->lineCount(); ++i) {
    const QTextLine line = layout->lineAt(i);
    const bool last_shown = i + 1 < layout->lineCount() && top + layout->lineAt(i + 1).rect().bottom() > box.bottom();
    if (!last_shown) {
      line.draw(&painter, QPointF(box.left(), top));
      continue;
    }
    const QString rest = layout->text().mid(line.textStart());
    const QString shown =
        fontMetrics().elidedText(QString(rest).replace(QChar::LineSeparator, ' '), Qt::ElideRight, box.width());
    painter.drawText(QRectF(box.left(), top + line.y(), box.width(), line.height()),
                     static_cast<int>(alignment() & Qt::AlignHorizontal_Mask), shown);
    break;
  }
}

bool WrappingLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    // The whole text, for when its end was cut; QLabel shows no tool tip of its own here.
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    return true;
  }
  return QLabel::event(event);
}

}  // namespace carrowind
