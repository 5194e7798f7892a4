#include "symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <map>

#include "brand_mark.h"

namespace quillpost {

namespace {

// Every drawing works in a 24 × 24 box; the painter is scaled to the size.
using Draw = std::function<void(QPainter&, const QColor&)>;

QPen strokePen(const QColor& c, qreal width = 2.0) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Draws the marks inside a filled shape as holes, so the fill shows the
// background through them whatever that is.
void knockOut(QPainter& p, const std::function<void(QPainter&)>& marks) {
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  marks(p);
  p.restore();
}

void circleOutline(QPainter& p, const QColor& c) {
  p.setPen(strokePen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
}

void circleFilled(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(2, 2, 20, 20));
}

void tick(QPainter& p, const QColor& c, qreal w) {
  p.setPen(strokePen(c, w));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
}

void cross(QPainter& p, const QColor& c, qreal w, qreal inset) {
  p.setPen(strokePen(c, w));
  p.drawLine(QPointF(inset, inset), QPointF(24 - inset, 24 - inset));
  p.drawLine(QPointF(24 - inset, inset), QPointF(inset, 24 - inset));
}

void downArrow(QPainter& p, const QColor& c, qreal w, qreal top, qreal bottom) {
  p.setPen(strokePen(c, w));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(12, top), QPointF(12, bottom));
  p.drawPolyline(QPolygonF({QPointF(7, bottom - 5), QPointF(12, bottom), QPointF(17, bottom - 5)}));
}

void exclamation(QPainter& p, const QColor& c, qreal top, qreal bottom) {
  p.setPen(strokePen(c, 2.2));
  p.drawLine(QPointF(12, top), QPointF(12, bottom));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QPointF(12, bottom + 3.2), 1.3, 1.3);
}

QPainterPath triangle() {
  QPainterPath t;
  t.moveTo(12, 3);
  t.lineTo(22, 20.5);
  t.lineTo(2, 20.5);
  t.closeSubpath();
  return t;
}

void playTriangle(QPainter& p, const QColor& c, const QRectF& box) {
  QPainterPath t;
  t.moveTo(box.left(), box.top());
  t.lineTo(box.right(), box.center().y());
  t.lineTo(box.left(), box.bottom());
  t.closeSubpath();
  p.setPen(strokePen(c, 1.2));
  p.setBrush(c);
  p.drawPath(t);
}

void pauseBars(QPainter& p, const QColor& c, const QRectF& box) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const qreal bar = box.width() * 0.32;
  p.drawRoundedRect(QRectF(box.left(), box.top(), bar, box.height()), 1, 1);
  p.drawRoundedRect(QRectF(box.right() - bar, box.top(), bar, box.height()), 1, 1);
}

void circleArrow(QPainter& p, const QColor& c, qreal startDeg, const QPointF& head, qreal headDeg) {
  p.setPen(strokePen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4, 4, 16, 16), static_cast<int>(startDeg * 16), static_cast<int>(150 * 16));
  p.save();
  p.translate(head);
  p.rotate(headDeg);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({QPointF(-3, -2.5), QPointF(3, 0), QPointF(-3, 2.5)}));
  p.restore();
}

const std::map<QString, Draw>& drawings() {
  static const std::map<QString, Draw> table = {
      {QStringLiteral("message"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         QPainterPath bubble = speechBubblePath(QRectF(-2, -1.5, 28, 28)).simplified();
         p.drawPath(bubble);
       }},
      {QStringLiteral("paperplane.fill"),
       [](QPainter& p, const QColor& c) {
         QPainterPath plane;
         plane.moveTo(2, 11);
         plane.lineTo(22, 3);
         plane.lineTo(15, 21);
         plane.lineTo(11.5, 13);
         plane.closeSubpath();
         p.setPen(strokePen(c, 1.2));
         p.setBrush(c);
         p.drawPath(plane);
         knockOut(p, [](QPainter& q) {
           q.setPen(strokePen(Qt::black, 1.2));
           q.drawLine(QPointF(11.5, 13), QPointF(21, 4));
         });
       }},
      {QStringLiteral("pause.circle"),
       [](QPainter& p, const QColor& c) {
         circleOutline(p, c);
         pauseBars(p, c, QRectF(8.5, 7.5, 7, 9));
       }},
      {QStringLiteral("pause.fill"), [](QPainter& p, const QColor& c) { pauseBars(p, c, QRectF(5, 3, 14, 18)); }},
      {QStringLiteral("play.fill"), [](QPainter& p, const QColor& c) { playTriangle(p, c, QRectF(6, 3.5, 14, 17)); }},
      {QStringLiteral("play.circle"),
       [](QPainter& p, const QColor& c) {
         circleOutline(p, c);
         playTriangle(p, c, QRectF(9.5, 7.5, 7.5, 9));
       }},
      {QStringLiteral("exclamationmark.triangle"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawPath(triangle());
         exclamation(p, c, 9, 13.5);
       }},
      {QStringLiteral("exclamationmark.triangle.fill"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.5));
         p.setBrush(c);
         p.drawPath(triangle());
         knockOut(p, [](QPainter& q) { exclamation(q, Qt::black, 9, 13.5); });
       }},
      {QStringLiteral("exclamationmark.circle.fill"),
       [](QPainter& p, const QColor& c) {
         circleFilled(p, c);
         knockOut(p, [](QPainter& q) { exclamation(q, Qt::black, 6.5, 12.5); });
       }},
      {QStringLiteral("checkmark"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 2.2));
         p.drawPolyline(QPolygonF({QPointF(4, 12.5), QPointF(9.5, 18), QPointF(20, 6)}));
       }},
      {QStringLiteral("checkmark.circle.fill"),
       [](QPainter& p, const QColor& c) {
         circleFilled(p, c);
         knockOut(p, [](QPainter& q) { tick(q, Qt::black, 2.2); });
       }},
      {QStringLiteral("xmark"), [](QPainter& p, const QColor& c) { cross(p, c, 2.2, 5); }},
      {QStringLiteral("xmark.circle.fill"),
       [](QPainter& p, const QColor& c) {
         circleFilled(p, c);
         knockOut(p, [](QPainter& q) { cross(q, Qt::black, 2.2, 8.5); });
       }},
      {QStringLiteral("arrow.down"), [](QPainter& p, const QColor& c) { downArrow(p, c, 2.2, 3, 20); }},
      {QStringLiteral("arrow.down.circle.fill"),
       [](QPainter& p, const QColor& c) {
         circleFilled(p, c);
         knockOut(p, [](QPainter& q) { downArrow(q, Qt::black, 2.2, 6.5, 17); });
       }},
      {QStringLiteral("arrow.down.app"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(3, 3, 18, 18), 5, 5);
         downArrow(p, c, 1.8, 7, 16.5);
       }},
      {QStringLiteral("arrow.triangle.2.circlepath"),
       [](QPainter& p, const QColor& c) {
         circleArrow(p, c, 20, QPointF(6.2, 8.5), 115);
         circleArrow(p, c, 200, QPointF(17.8, 15.5), -65);
       }},
      {QStringLiteral("link.badge.plus"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.save();
         p.translate(10, 13);
         p.rotate(-45);
         p.drawRoundedRect(QRectF(-8, -3, 9, 6), 3, 3);
         p.drawRoundedRect(QRectF(-1, -3, 9, 6), 3, 3);
         p.restore();
         p.drawLine(QPointF(19, 2), QPointF(19, 9));
         p.drawLine(QPointF(15.5, 5.5), QPointF(22.5, 5.5));
       }},
      {QStringLiteral("testtube.2"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.6));
         p.setBrush(Qt::NoBrush);
         for (qreal x : {5.0, 13.0}) {
           QPainterPath tube;
           tube.moveTo(x, 3);
           tube.lineTo(x, 17);
           tube.arcTo(QRectF(x, 14, 6, 6), 180, 180);
           tube.lineTo(x + 6, 3);
           p.drawPath(tube);
           p.drawLine(QPointF(x - 1, 3), QPointF(x + 7, 3));
           p.fillRect(QRectF(x + 1, 11, 4, 6), c);
         }
       }},
      {QStringLiteral("safari"),
       [](QPainter& p, const QColor& c) {
         circleOutline(p, c);
         p.setPen(Qt::NoPen);
         p.setBrush(c);
         p.drawPolygon(QPolygonF({QPointF(16.5, 7.5), QPointF(13.3, 13.3), QPointF(10.7, 10.7)}));
         p.setBrush(Qt::NoBrush);
         p.setPen(strokePen(c, 1.2));
         p.drawPolygon(QPolygonF({QPointF(7.5, 16.5), QPointF(10.7, 10.7), QPointF(13.3, 13.3)}));
       }},
      {QStringLiteral("checklist"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         for (qreal y : {5.0, 12.0, 19.0}) {
           p.drawPolyline(QPolygonF({QPointF(2, y), QPointF(4, y + 2), QPointF(7.5, y - 2)}));
           p.drawLine(QPointF(11, y), QPointF(22, y));
         }
       }},
      {QStringLiteral("circle.dashed"),
       [](QPainter& p, const QColor& c) {
         QPen pen = strokePen(c, 1.8);
         pen.setCapStyle(Qt::FlatCap);
         pen.setDashPattern({2.2, 2.0});
         p.setPen(pen);
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(3, 3, 18, 18));
       }},
      {QStringLiteral("gearshape"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
         p.drawEllipse(QPointF(12, 12), 7.5, 7.5);
         for (int i = 0; i < 8; ++i) {
           const qreal a = i * M_PI / 4;
           p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                      QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a)));
         }
       }},
      {QStringLiteral("doc.text"),
       [](QPainter& p, const QColor& c) {
         p.setPen(strokePen(c, 1.8));
         p.setBrush(Qt::NoBrush);
         p.drawRoundedRect(QRectF(4.5, 2.5, 15, 19), 2.5, 2.5);
         for (qreal y : {8.0, 12.0, 16.0}) p.drawLine(QPointF(8, y), QPointF(16, y));
       }},
  };
  return table;
}

}  // namespace

bool hasSymbol(const QString& name) { return drawings().contains(name); }

QPixmap symbolPixmap(const QString& name, const QColor& color, qreal size, qreal dpr) {
  const int px = static_cast<int>(std::ceil(size * dpr));
  QPixmap pixmap(px, px);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  auto it = drawings().find(name);
  if (it != drawings().end()) {
    it->second(p, color);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 4, 4);
  }
  return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color, qreal size) {
  QIcon icon;
  icon.addPixmap(symbolPixmap(name, color, size, 1.0));
  icon.addPixmap(symbolPixmap(name, color, size, 2.0));
  return icon;
}

}  // namespace quillpost
