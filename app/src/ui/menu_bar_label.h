#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

#include "app_model.h"
#include "platform.h"
#include "view_hooks.h"

class QMenu;

namespace quillpost {

class StatusPanel;

// The count as the badge shows it: none for 0, at most two digits, then "99+".
QString badgeText(qint64 remaining);

// The label's image, a square of `size` points: the phase's symbol and, while
// texts remain, their count in a badge at the bottom right corner. The badge
// is drawn at this size, never scaled down from a larger image, and its digits
// are cut out of it, so the image stays one colour over transparency.
QPixmap menuBarLabelPixmap(const RelayPhase& phase, qint64 remaining, const QColor& color, qreal size = 18,
                           qreal devicePixelRatio = 2.0);

// The menu-bar (tray) item: shows the phase, opens the status panel.
class MenuBarLabel : public QObject {
  Q_OBJECT
 public:
  // `onFirstShown` runs once, when the label first appears (it installs the
  // window opener for code outside the views).
  // How the item behaves comes from trayItemTraits(), read once here.
  MenuBarLabel(AppModel& model, ViewHooks hooks, std::function<void()> onFirstShown, QObject* parent = nullptr);
  ~MenuBarLabel() override;

  void show();
  void refresh();
  // Opens or closes the panel under the label.
  void togglePanel();
  // A click on the item: the trigger opens or closes the panel; the
  // context reason shows the menu (the system shows it itself where the
  // item carries it) and never the panel.
  void activate(QSystemTrayIcon::ActivationReason reason);

  [[nodiscard]] QString accessibleLabel() const { return accessible_; }
  [[nodiscard]] qint64 shownCount() const { return count_; }
  [[nodiscard]] QString shownSymbol() const { return symbol_; }
  // The count for a system that shows text beside the icon (the icon then
  // has no badge); empty when no texts remain.
  [[nodiscard]] QString countText() const;
  [[nodiscard]] QSystemTrayIcon* tray() const { return tray_; }
  [[nodiscard]] QMenu* menu() const { return menu_; }
  StatusPanel* panel();

 private:
  AppModel& model_;
  ViewHooks hooks_;
  TrayItemTraits traits_;
  std::function<void()> onFirstShown_;
  QSystemTrayIcon* tray_;
  QMenu* menu_ = nullptr;
  QPointer<QWidget> popup_;
  StatusPanel* panel_ = nullptr;
  QString accessible_;
  QString symbol_;
  qint64 count_ = 0;
};

}  // namespace quillpost
