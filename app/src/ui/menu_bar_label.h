#pragma once

#include "app_model.h"
#include "view_hooks.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>

class QSystemTrayIcon;
class QMenu;

namespace quillpost {

class StatusPanel;

// The label's image: the phase's symbol and, while texts remain, their count
// beside it, `height` points tall.
QPixmap menuBarLabelPixmap(const RelayPhase& phase, qint64 remaining, const QColor& color,
                           qreal height = 18, qreal devicePixelRatio = 2.0);

// The menu-bar (tray) item: shows the phase, opens the status panel.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    // `onFirstShown` runs once, when the label first appears (it installs the
    // window opener for code outside the views).
    MenuBarLabel(AppModel& model, ViewHooks hooks, std::function<void()> onFirstShown,
                 QObject* parent = nullptr);
    ~MenuBarLabel() override;

    void show();
    void refresh();
    // Opens or closes the panel under the label.
    void togglePanel();

    QString accessibleLabel() const { return accessible_; }
    qint64 shownCount() const { return count_; }
    QString shownSymbol() const { return symbol_; }
    QSystemTrayIcon* tray() const { return tray_; }
    StatusPanel* panel();

private:
    AppModel& model_;
    ViewHooks hooks_;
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
