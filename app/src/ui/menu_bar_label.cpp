#include "menu_bar_label.h"

#include "panel_texts.h"
#include "popup_placement.h"
#include "status_panel.h"
#include "symbols.h"

#include <QAction>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cmath>

namespace quillpost {

QPixmap menuBarLabelPixmap(const RelayPhase& phase, qint64 remaining, const QColor& color,
                           qreal height, qreal dpr) {
    const QString count = remaining > 0 ? QString::number(remaining) : QString();
    QFont font;
    font.setPixelSize(static_cast<int>(height * 0.72));
    font.setWeight(QFont::DemiBold);
    // Digits of one width, so the label does not jitter as the count falls.
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    const qreal spacing = 3;
    const qreal textWidth = count.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(count) + spacing;
    const qreal width = height + textWidth;
    QPixmap pixmap(static_cast<int>(std::ceil(width * dpr)), static_cast<int>(std::ceil(height * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(QPointF(0, 0), symbolPixmap(phaseSymbol(phase), color, height, dpr));
    if (!count.isEmpty()) {
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(height + spacing, 0, textWidth, height), Qt::AlignVCenter | Qt::AlignLeft, count);
    }
    return pixmap;
}

MenuBarLabel::MenuBarLabel(AppModel& model, ViewHooks hooks, std::function<void()> onFirstShown,
                           QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)),
      onFirstShown_(std::move(onFirstShown)), tray_(new QSystemTrayIcon(this)) {
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) togglePanel();
    });
    // Some tray hosts only offer a menu; it reaches the same panel and the setup window.
    menu_ = new QMenu;
    menu_->addAction(QStringLiteral("Show Status"), this, &MenuBarLabel::togglePanel);
    menu_->addAction(QStringLiteral("Setup"), this, [this] {
        if (hooks_.openWindow) hooks_.openWindow(QStringLiteral("setup"));
    });
    menu_->addAction(QStringLiteral("Settings…"), this, [this] {
        if (hooks_.openWindow) hooks_.openWindow(QStringLiteral("settings"));
    });
    menu_->addAction(QStringLiteral("Quit"), this, [this] {
        model_.runner().stop();
        if (hooks_.quit) hooks_.quit();
    });
    tray_->setContextMenu(menu_);
    connect(&model_, &AppModel::changed, this, &MenuBarLabel::refresh);
    refresh();
}

MenuBarLabel::~MenuBarLabel() {
    delete popup_;
    delete menu_;
}

void MenuBarLabel::show() {
    tray_->show();
    if (onFirstShown_) {
        auto once = std::move(onFirstShown_);
        onFirstShown_ = nullptr;
        once();
    }
}

void MenuBarLabel::refresh() {
    const RelayPhase phase = model_.phase();
    count_ = remainingCount(model_.batch());
    symbol_ = phaseSymbol(phase);
    accessible_ = phaseAccessibility(phase, count_);
    // A tray has no appearance of its own to follow; the panel's text colour
    // keeps the symbol legible on both light and dark bars.
    const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    icon.addPixmap(menuBarLabelPixmap(phase, count_, color, 18, 1.0));
    icon.addPixmap(menuBarLabelPixmap(phase, count_, color, 18, 2.0));
    tray_->setIcon(icon);
    tray_->setToolTip(accessible_);
}

StatusPanel* MenuBarLabel::panel() {
    if (!popup_) {
        popup_ = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popup_->setAccessibleName(accessible_);
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(0, 0, 0, 0);
        // The popup is exactly the panel: it shrinks with it, leaving no strip.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        panel_ = new StatusPanel(model_, hooks_, popup_);
        layout->addWidget(panel_);
    }
    return panel_;
}

void MenuBarLabel::togglePanel() {
    panel();
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    panel_->refresh();
    QRect anchor = tray_->geometry();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    placePopup(popup_, anchor);
    popup_->show();
}

}  // namespace quillpost
