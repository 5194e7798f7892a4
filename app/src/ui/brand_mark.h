#pragma once

#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace quillpost {

// The speech bubble's construction points for a rectangle.
struct BubbleGeometry {
  QRectF body;
  qreal cornerRadius = 0;
  QPointF tailStart;
  QPointF tailTip;
  QPointF tailControl;
  QPointF tailEnd;
};

BubbleGeometry bubbleGeometry(const QRectF& rect);

// The speech bubble: the rounded body and the tail as one outline, filled by
// the non-zero winding rule so the overlap stays solid. Scales with the
// rectangle in both directions.
QPainterPath speechBubblePath(const QRectF& rect);

// The mark's layers for a size s, in an s × s square at the origin.
struct MarkGeometry {
  QRectF tile;
  qreal cornerRadius = 0;
  qreal dotDiameter = 0;
  qreal dotGap = 0;    // between neighbouring dots' edges
  qreal dotRaise = 0;  // how far the row sits above the square's centre
  QList<QRectF> dots;  // left to right
};

MarkGeometry markGeometry(qreal size);

// Draws the mark filling `square` (which should be square).
void paintBrandMark(QPainter& painter, const QRectF& square);
// The mark as an image of `size` points at the given pixel ratio.
QPixmap brandMarkPixmap(qreal size, qreal devicePixelRatio = 1.0);

// The product's mark at a fixed size; decoration only, so it is invisible to
// assistive technology.
class BrandMark : public QWidget {
  Q_OBJECT
 public:
  explicit BrandMark(qreal size, QWidget* parent = nullptr);
  [[nodiscard]] qreal markSize() const { return size_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal size_;
};

}  // namespace quillpost
