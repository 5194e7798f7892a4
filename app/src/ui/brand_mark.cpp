#include "brand_mark.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "palette.h"

namespace quillpost {

namespace {

// Twice the signed area of a closed polygon; its sign is the orientation.
qreal orientation(const QPolygonF& polygon) {
  qreal sum = 0;
  for (qsizetype i = 0; i < polygon.size(); ++i) {
    const QPointF& a = polygon[i];
    const QPointF& b = polygon[(i + 1) % polygon.size()];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return sum;
}

}  // namespace

BubbleGeometry bubbleGeometry(const QRectF& r) {
  const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
  BubbleGeometry g;
  g.body = QRectF(x + 0.18 * w, y + 0.23 * h, 0.64 * w, 0.47 * h);
  g.cornerRadius = 0.15 * h;
  const qreal bx = g.body.left();
  const qreal by = g.body.bottom();
  g.tailStart = QPointF(bx + 0.10 * w, by - 0.06 * h);
  g.tailTip = QPointF(bx + 0.07 * w, by + 0.10 * h);
  g.tailControl = QPointF(bx + 0.17 * w, by + 0.06 * h);
  g.tailEnd = QPointF(bx + 0.26 * w, by - 0.01 * h);
  return g;
}

QPainterPath speechBubblePath(const QRectF& rect) {
  const BubbleGeometry g = bubbleGeometry(rect);
  // Qt has no continuous (squircle) corners; circular ones of the same
  // radius are the closest it draws.
  QPainterPath body;
  body.addRoundedRect(g.body, g.cornerRadius, g.cornerRadius);

  QPainterPath tail;
  tail.moveTo(g.tailStart);
  tail.lineTo(g.tailTip);
  tail.quadTo(g.tailControl, g.tailEnd);
  tail.closeSubpath();
  // Under the non-zero rule the overlap is only solid when both outlines
  // turn the same way; otherwise their windings cancel and punch a hole.
  const QList<QPolygonF> bodyPolys = body.toSubpathPolygons();
  const QList<QPolygonF> tailPolys = tail.toSubpathPolygons();
  if (!bodyPolys.isEmpty() && !tailPolys.isEmpty() &&
      (orientation(bodyPolys.first()) > 0) != (orientation(tailPolys.first()) > 0)) {
    tail = QPainterPath();
    tail.moveTo(g.tailStart);
    tail.lineTo(g.tailEnd);
    tail.quadTo(g.tailControl, g.tailTip);
    tail.closeSubpath();
  }

  QPainterPath shape = body;
  shape.addPath(tail);
  shape.setFillRule(Qt::WindingFill);
  return shape;
}

MarkGeometry markGeometry(qreal s) {
  MarkGeometry g;
  g.tile = QRectF(0, 0, s, s);
  g.cornerRadius = 0.27 * s;
  g.dotDiameter = 0.088 * s;
  g.dotGap = 0.075 * s;
  g.dotRaise = 0.035 * s;
  const qreal rowWidth = 3 * g.dotDiameter + 2 * g.dotGap;
  const qreal left = (s - rowWidth) / 2;
  const qreal top = (s - g.dotDiameter) / 2 - g.dotRaise;
  for (int i = 0; i < 3; ++i)
    g.dots << QRectF(left + i * (g.dotDiameter + g.dotGap), top, g.dotDiameter, g.dotDiameter);
  return g;
}

void paintBrandMark(QPainter& painter, const QRectF& square) {
  const qreal s = std::min(square.width(), square.height());
  const MarkGeometry g = markGeometry(s);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(square.center() - QPointF(s / 2, s / 2));
  painter.setPen(Qt::NoPen);

  QLinearGradient gradient(g.tile.topLeft(), g.tile.bottomRight());
  const bool rightToLeft = painter.layoutDirection() == Qt::RightToLeft;
  if (rightToLeft) gradient = QLinearGradient(g.tile.topRight(), g.tile.bottomLeft());
  gradient.setColorAt(0, Palette::brandTileStart());
  gradient.setColorAt(1, Palette::brandTileEnd());
  QPainterPath tile;
  tile.addRoundedRect(g.tile, g.cornerRadius, g.cornerRadius);
  painter.fillPath(tile, gradient);

  painter.fillPath(speechBubblePath(g.tile), Qt::white);

  painter.setBrush(Palette::brandDot());
  for (const QRectF& dot : g.dots) painter.drawEllipse(dot);
  painter.restore();
}

QPixmap brandMarkPixmap(qreal size, qreal devicePixelRatio) {
  const int px = static_cast<int>(std::ceil(size * devicePixelRatio));
  QPixmap pixmap(px, px);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintBrandMark(painter, QRectF(0, 0, size, size));
  return pixmap;
}

BrandMark::BrandMark(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  setAccessibleName(QString());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BrandMark::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBrandMark(painter, QRectF(0, 0, size_, size_));
}

}  // namespace quillpost
