#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>

namespace quillpost {

// The application's icon at 32 × 32, draggable as the bundle's file address
// (into the Full Disk Access list).
class AppIcon : public QLabel {
  Q_OBJECT
 public:
  AppIcon(QString bundlePath, QWidget* parent = nullptr);
  [[nodiscard]] const QString& bundlePath() const { return bundlePath_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QString bundlePath_;
  QPoint pressedAt_;
};

}  // namespace quillpost
