// Draws the launcher's artwork: the square logo, its icons (a Windows icon file and the
// freedesktop theme's sizes) and the "Veilmoor" cover art.
// Usage: carrowind-artwork <resources folder>
// Everything is painted here from shapes and a seeded random walk, so the pictures are ours
// and the same on every run.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// A tiny deterministic generator, so the art does not depend on the standard library's
// distributions.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  double next() {
    state_ ^= state_ << 13U;
    state_ ^= state_ >> 17U;
    state_ ^= state_ << 5U;
    return static_cast<double>(state_) / 4294967296.0;
  }

 private:
  std::uint32_t state_;
};

// The logo is drawn on a 192-pixel plate; other sizes scale the drawing, not the picture, so that
// small icons stay sharp.
QImage draw_logo(int pixels = 192) {
  constexpr int size = 192;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(pixels / double(size), pixels / double(size));

  const QPointF centre(size / 2.0, size / 2.0);
  QRadialGradient plate(centre, size / 2.0);
  plate.setColorAt(0.0, QColor(38, 52, 66));
  plate.setColorAt(0.85, QColor(14, 22, 32));
  plate.setColorAt(1.0, QColor(8, 12, 18));
  painter.setBrush(plate);
  painter.setPen(QPen(QColor(200, 212, 222), 6));
  painter.drawEllipse(QRectF(6, 6, size - 12, size - 12));

  // An open ring: the "C" of Carrowind, in the Play button's cyan.
  QLinearGradient cyan(0, 30, 0, size - 30);
  cyan.setColorAt(0.0, QColor("#c9fbff"));
  cyan.setColorAt(0.45, QColor("#1aa7d4"));
  cyan.setColorAt(1.0, QColor("#05304f"));
  QPen ring(QBrush(cyan), 26, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(ring);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(44, 44, size - 88, size - 88), 40 * 16, 280 * 16);

  // A small diamond inside the opening, like a waypoint.
  QPainterPath diamond;
  diamond.moveTo(132, 96);
  diamond.lineTo(146, 82);
  diamond.lineTo(160, 96);
  diamond.lineTo(146, 110);
  diamond.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#ffc684"));
  painter.drawPath(diamond);
  return image;
}

QPainterPath ridge(Random& random, int width, int height, double base, double roughness) {
  QPainterPath path;
  path.moveTo(0, height);
  double y = base;
  for (int x = 0; x <= width; x += 8) {
    y += (random.next() - 0.5) * roughness;
    y += (base - y) * 0.04;
    path.lineTo(x, y);
  }
  path.lineTo(width, height);
  path.closeSubpath();
  return path;
}

QImage draw_cover() {
  constexpr int width = 1920;
  constexpr int height = 1080;
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  Random random(0x5eed2026U);

  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0.0, QColor(10, 18, 34));
  sky.setColorAt(0.45, QColor(38, 58, 84));
  sky.setColorAt(0.62, QColor(156, 118, 96));
  sky.setColorAt(1.0, QColor(20, 26, 34));
  painter.fillRect(image.rect(), sky);

  for (int i = 0; i < 260; ++i) {
    const double x = random.next() * width;
    const double y = random.next() * height * 0.45;
    const int alpha = 60 + static_cast<int>(random.next() * 150);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 240, 255, alpha));
    const double r = 0.6 + random.next() * 1.4;
    painter.drawEllipse(QPointF(x, y), r, r);
  }

  const QPointF moon(width * 0.72, height * 0.28);
  QRadialGradient glow(moon, 260);
  glow.setColorAt(0.0, QColor(255, 222, 180, 150));
  glow.setColorAt(1.0, QColor(255, 222, 180, 0));
  painter.setBrush(glow);
  painter.drawEllipse(moon, 260, 260);
  painter.setBrush(QColor(255, 236, 206));
  painter.drawEllipse(moon, 58, 58);

  // Far hills, a line of towers on the middle ridge, near moorland; mist between the layers.
  const QColor layers[] = {QColor(58, 70, 88), QColor(36, 46, 60), QColor(18, 24, 32)};
  const double bases[] = {height * 0.58, height * 0.70, height * 0.84};
  for (int layer = 0; layer < 3; ++layer) {
    painter.setBrush(layers[layer]);
    painter.drawPath(ridge(random, width, height, bases[layer], 18.0 + layer * 10.0));
    if (layer == 1) {
      for (int tower = 0; tower < 14; ++tower) {
        const double x = width * 0.08 + tower * 41.0 + random.next() * 12.0;
        const double tower_height = 40.0 + random.next() * 120.0;
        const double tower_width = 14.0 + random.next() * 18.0;
        painter.drawRect(QRectF(x, bases[1] - tower_height + 20, tower_width, tower_height));
        painter.setBrush(QColor(255, 198, 132, 200));
        painter.drawRect(QRectF(x + tower_width / 3, bases[1] - tower_height + 34, 3, 5));
        painter.setBrush(layers[layer]);
      }
    }
    QLinearGradient mist(0, bases[layer] - 60, 0, bases[layer] + 80);
    mist.setColorAt(0.0, QColor(190, 200, 214, 0));
    mist.setColorAt(0.5, QColor(190, 200, 214, 46));
    mist.setColorAt(1.0, QColor(190, 200, 214, 0));
    painter.fillRect(QRectF(0, bases[layer] - 60, width, 140), mist);
  }
  return image;
}

// The icon sizes of Windows' shell and of the freedesktop icon theme.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void put16(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xFF)).append(static_cast<char>((value >> 8) & 0xFF));
}

void put32(QByteArray& out, qsizetype value) {
  put16(out, static_cast<int>(value & 0xFFFF));
  put16(out, static_cast<int>((value >> 16) & 0xFFFF));
}

// A Windows icon file holding every size as a PNG image (which Windows reads since Vista).
QByteArray icon_file() {
  QByteArray header;
  put16(header, 0);
  put16(header, 1);
  put16(header, static_cast<int>(std::size(ICON_SIZES)));
  QByteArray images;
  qsizetype offset = 6 + 16 * static_cast<qsizetype>(std::size(ICON_SIZES));
  for (const int pixels : ICON_SIZES) {
    const QByteArray png = png_of(draw_logo(pixels));
    header.append(static_cast<char>(pixels == 256 ? 0 : pixels));
    header.append(static_cast<char>(pixels == 256 ? 0 : pixels));
    header.append('\0').append('\0');
    put16(header, 1);
    put16(header, 32);
    put32(header, png.size());
    put32(header, offset);
    offset += png.size();
    images.append(png);
  }
  return header + images;
}

bool write_icons(const QDir& resources) {
  if (!resources.mkpath("icons")) {
    return false;
  }
  QFile ico(resources.filePath("icons/carrowind-launcher.ico"));
  if (!ico.open(QIODevice::WriteOnly) || ico.write(icon_file()) < 0) {
    return false;
  }
  for (const int pixels : ICON_SIZES) {
    const QString folder = QString("icons/hicolor/%1x%1/apps").arg(pixels);
    if (!resources.mkpath(folder) || !draw_logo(pixels).save(resources.filePath(folder + "/carrowind-launcher.png"))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: carrowind-artwork <resources folder>\n");
    return 2;
  }
  const QDir resources(QString::fromLocal8Bit(argv[1]));
  if (!resources.mkpath("backgrounds")) {
    std::fprintf(stderr, "cannot create %s/backgrounds\n", argv[1]);
    return 1;
  }
  const bool saved = draw_logo().save(resources.filePath("logo-square_192.png")) &&
                     draw_cover().save(resources.filePath("backgrounds/Veilmoor.png")) && write_icons(resources);
  if (!saved) {
    std::fprintf(stderr, "cannot write the artwork into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
