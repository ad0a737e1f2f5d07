// The content viewport: a frame with cover art painted inside its border under a dark veil.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <filesystem>
#include <optional>

namespace carrowind {

class ImageBackgroundWidget : public QFrame {
  Q_OBJECT

 public:
  explicit ImageBackgroundWidget(const std::optional<std::filesystem::path>& image_path, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap _pixmap;
};

}  // namespace carrowind
