// A label for texts that hold paths: its lines break between words and, where a word (a long
// path) is wider than the label, inside that word. What does not fit in its height ends in an
// ellipsis, and the whole text shows on hover. A plain QLabel lets a long path run out of its
// box and, centred, cuts the first and last lines.
#pragma once

#include <QLabel>
#include <QTextLayout>
#include <memory>

namespace carrowind {

class WrappingLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The text as laid out in `width`, one entry a line; for tests and the painting alike.
  QStringList lines_for_width(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::unique_ptr<QTextLayout> laid_out(int width) const;
};

}  // namespace carrowind
