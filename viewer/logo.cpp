// The project's own logo, painted in code: 150 x 44 pixels.
#include "viewer/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace flowlens {

QPixmap PaintLogo() {
  QPixmap logo(kLogoWidth, kLogoHeight);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient background(0, 0, 0, kLogoHeight);
  background.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
  background.setColorAt(1, QColor(0x0B, 0x25, 0x4A));
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(QRectF(0.5, 0.5, kLogoWidth - 1, kLogoHeight - 1), 6, 6);

  // Two stacked traffic waves, download over upload.
  const auto wave = [&painter](double base, double height, const QColor& colour) {
    QPainterPath path;
    path.moveTo(6, base);
    path.cubicTo(14, base - height, 22, base + height * 0.4, 30, base - height * 0.8);
    path.cubicTo(34, base - height, 38, base - height * 0.2, 42, base - height * 0.5);
    path.lineTo(42, base);
    path.closeSubpath();
    painter.setBrush(colour);
    painter.drawPath(path);
  };
  wave(36, 20, QColor(0x00, 0xCC, 0x00));
  wave(36, 10, QColor(0xFF, 0x80, 0x00));

  painter.setPen(Qt::white);
  QFont title(QStringLiteral("Sans Serif"));
  title.setPixelSize(17);
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRect(48, 3, kLogoWidth - 52, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("flowlens"));
  QFont motto(QStringLiteral("Sans Serif"));
  motto.setPixelSize(9);
  painter.setFont(motto);
  painter.setPen(QColor(0xC8, 0xD8, 0xF0));
  painter.drawText(QRect(48, 25, kLogoWidth - 52, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("traffic at a glance"));
  return logo;
}

}  // namespace flowlens
