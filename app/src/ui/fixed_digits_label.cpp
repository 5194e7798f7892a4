#include "fixed_digits_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace quillpost {

FixedDigitsLabel::FixedDigitsLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

qreal FixedDigitsLabel::cellWidth() const {
  const QFontMetricsF metrics(font());
  qreal widest = 0;
  for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
  return widest;
}

QList<qreal> FixedDigitsLabel::characterOffsets() const {
  const QFontMetricsF metrics(font());
  const qreal cell = cellWidth();
  QList<qreal> offsets;
  qreal x = 0;
  for (QChar c : text()) {
    offsets << x;
    x += c.isDigit() ? cell : metrics.horizontalAdvance(c);
  }
  offsets << x;
  return offsets;
}

QSize FixedDigitsLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  const QList<qreal> offsets = characterOffsets();
  return {static_cast<int>(std::ceil(offsets.back())) + 1, static_cast<int>(std::ceil(metrics.height()))};
}

QSize FixedDigitsLabel::minimumSizeHint() const { return sizeHint(); }

void FixedDigitsLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  const QFontMetricsF metrics(font());
  const QList<qreal> offsets = characterOffsets();
  const qreal cell = cellWidth();
  const QRectF area = contentsRect();
  const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
  const QString shown = text();
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown.at(i);
    // A digit sits in the middle of its cell.
    const qreal inset = c.isDigit() ? (cell - metrics.horizontalAdvance(c)) / 2 : 0;
    painter.drawText(QPointF(area.left() + offsets.at(i) + inset, baseline), QString(c));
  }
}

}  // namespace quillpost
