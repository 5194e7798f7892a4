#pragma once

#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "palette.h"

namespace quillpost {

// Text styles, relative to the application font.
enum class TextStyle { body, bodyMedium, headline, caption, captionSemibold, callout, title2, title3 };
QFont fontFor(TextStyle style);
QFont monospacedFont(TextStyle style);
// Today's counts: 24 points, semibold.
QFont todayNumberFont();

// A text for a button, menu item, tab or group title, shown as written:
// Qt takes "&" there as the mark of a keyboard shortcut, so it is doubled.
QString literalTitle(const QString& text);

// Sets a label's text colour from the palette.
void setTextColor(QWidget* widget, const QColor& color);

// A label that shows one of our symbols in a colour.
class SymbolLabel : public QLabel {
  Q_OBJECT
 public:
  explicit SymbolLabel(qreal size, QWidget* parent = nullptr);
  void setSymbol(const QString& name, const QColor& color);
  [[nodiscard]] const QString& symbol() const { return symbol_; }
  [[nodiscard]] const QColor& symbolColor() const { return color_; }

 private:
  qreal size_;
  QString symbol_;
  QColor color_;
};

// A small indeterminate spinner.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(int size = 16, QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  int angle_ = 0;
  QTimer timer_;
};

// A horizontal hairline.
QWidget* makeDivider(QWidget* parent = nullptr);

}  // namespace quillpost
