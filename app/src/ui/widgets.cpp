#include "widgets.h"

#include <QFontDatabase>
#include <QFrame>
#include <QPainter>

#include "symbols.h"

namespace quillpost {

QFont fontFor(TextStyle style) {
  QFont font;
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  switch (style) {
    case TextStyle::body:
      break;
    case TextStyle::bodyMedium:
      font.setWeight(QFont::Medium);
      break;
    case TextStyle::headline:
      font.setWeight(QFont::DemiBold);
      break;
    case TextStyle::caption:
      font.setPointSizeF(base * 0.85);
      break;
    case TextStyle::captionSemibold:
      font.setPointSizeF(base * 0.85);
      font.setWeight(QFont::DemiBold);
      break;
    case TextStyle::callout:
      font.setPointSizeF(base * 0.94);
      break;
    case TextStyle::title2:
      font.setPointSizeF(base * 1.45);
      break;
    case TextStyle::title3:
      font.setPointSizeF(base * 1.25);
      break;
  }
  return font;
}

QFont monospacedFont(TextStyle style) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(fontFor(style).pointSizeF());
  return font;
}

QString literalTitle(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

QFont todayNumberFont() {
  QFont font;
  font.setPointSizeF(24);
  font.setWeight(QFont::DemiBold);
  return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

SymbolLabel::SymbolLabel(qreal size, QWidget* parent) : QLabel(parent), size_(size) {
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
  setAlignment(Qt::AlignCenter);
}

void SymbolLabel::setSymbol(const QString& name, const QColor& color) {
  if (name == symbol_ && color == color_) return;
  symbol_ = name;
  color_ = color;
  setPixmap(symbolPixmap(name, color, size_, devicePixelRatioF() > 1 ? devicePixelRatioF() : 2.0));
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("Checking"));
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const { return {size_, size_}; }

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(Palette::text2(), std::max(1.5, size_ / 8.0));
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const qreal inset = pen.widthF();
  p.drawArc(QRectF(inset, inset, size_ - 2 * inset, size_ - 2 * inset), -angle_ * 16, 270 * 16);
}

QWidget* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  QColor c = Palette::text3();
  c.setAlphaF(0.3);
  palette.setColor(QPalette::WindowText, c);
  line->setPalette(palette);
  return line;
}

}  // namespace quillpost
