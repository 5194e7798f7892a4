#pragma once

#include <QLabel>

namespace quillpost {

// A one-line label that never asks for more width than it is given: a text
// too long for its width is cut in the middle with "…", and the whole text
// becomes its tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  void setFullText(const QString& text);
  [[nodiscard]] const QString& fullText() const { return full_; }
  // Whether the shown text is shorter than the whole one.
  [[nodiscard]] bool elided() const { return text() != full_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();

  Qt::TextElideMode mode_;
  QString full_;
};

}  // namespace quillpost
