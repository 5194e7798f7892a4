#pragma once

#include <QLabel>

namespace quillpost {

// A number whose digits each take the width of the widest digit, so that a
// count does not shift sideways as it changes (the fonts Qt offers here have
// no switch for tabular digits).
class FixedDigitsLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FixedDigitsLabel(QWidget* parent = nullptr);

  // The width of one digit cell in the label's font.
  [[nodiscard]] qreal cellWidth() const;
  // Where each character of the text starts, from the left edge.
  [[nodiscard]] QList<qreal> characterOffsets() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillpost
