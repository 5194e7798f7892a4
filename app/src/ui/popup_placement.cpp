#include "popup_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quillpost {

namespace {

constexpr int kGap = 4;

QRect availableAreaFor(const QRect& anchor) {
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// Pulls the popup back inside its screen whenever its size changes.
class KeepOnScreen : public QObject {
 public:
  KeepOnScreen(QWidget* popup, const QRect& anchor) : QObject(popup), anchor_(anchor) {
    setObjectName(QLatin1String(kName));
  }
  static constexpr const char* kName = "keepPopupOnScreen";
  void setAnchor(const QRect& anchor) { anchor_ = anchor; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize)
      if (auto* popup = qobject_cast<QWidget*>(watched); popup && popup->isVisible())
        popup->move(popupPosition(anchor_, popup->size(), availableAreaFor(anchor_)));
    return false;
  }

 private:
  QRect anchor_;
};

}  // namespace

QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& area) {
  QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + kGap);
  if (at.y() + size.height() > area.bottom() + 1) at.setY(anchor.top() - size.height() - kGap);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  return at;
}

void placePopup(QWidget* popup, const QRect& anchor) {
  // The size is only known once styles and layouts have run.
  popup->ensurePolished();
  if (QLayout* layout = popup->layout()) layout->activate();
  popup->adjustSize();
  popup->move(popupPosition(anchor, popup->size(), availableAreaFor(anchor)));
  // The class has no meta-object of its own, so it is found by name.
  auto* keeper = dynamic_cast<KeepOnScreen*>(
      popup->findChild<QObject*>(QLatin1String(KeepOnScreen::kName), Qt::FindDirectChildrenOnly));
  if (!keeper) {
    keeper = new KeepOnScreen(popup, anchor);
    popup->installEventFilter(keeper);
  }
  keeper->setAnchor(anchor);
}

}  // namespace quillpost
