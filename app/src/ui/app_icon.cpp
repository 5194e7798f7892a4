#include "app_icon.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "brand_mark.h"

namespace quillpost {

AppIcon::AppIcon(QString bundlePath, QWidget* parent) : QLabel(parent), bundlePath_(std::move(bundlePath)) {
  setFixedSize(32, 32);
  setPixmap(brandMarkPixmap(32, 2.0));
  setCursor(Qt::OpenHandCursor);
}

void AppIcon::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  QLabel::mousePressEvent(event);
}

void AppIcon::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
    return;
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(bundlePath_)});
  drag->setMimeData(data);
  drag->setPixmap(pixmap());
  drag->exec(Qt::CopyAction | Qt::LinkAction);
}

}  // namespace quillpost
