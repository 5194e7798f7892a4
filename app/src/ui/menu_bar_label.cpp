#include "menu_bar_label.h"

#include <QAction>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "panel_texts.h"
#include "platform.h"
#include "popup_placement.h"
#include "status_panel.h"
#include "symbols.h"

namespace quillpost {

QString badgeText(qint64 remaining) {
  if (remaining <= 0) return {};
  if (remaining > 99) return QStringLiteral("99+");
  return QString::number(remaining);
}

QPixmap menuBarLabelPixmap(const RelayPhase& phase, qint64 remaining, const QColor& color, qreal size, qreal dpr) {
  const int side = static_cast<int>(std::ceil(size * dpr));
  QPixmap pixmap(side, side);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawPixmap(QPointF(0, 0), symbolPixmap(phaseSymbol(phase), color, size, dpr));
  const QString text = badgeText(remaining);
  if (text.isEmpty()) return pixmap;

  QFont font;
  font.setPixelSize(std::max(6, static_cast<int>(std::round(size * 0.46))));
  font.setWeight(QFont::Bold);
  const qreal height = std::round(size * 0.58);
  const qreal width = std::min(size, std::max(height, QFontMetricsF(font).horizontalAdvance(text) + height * 0.45));
  const QRectF badge(size - width, size - height, width, height);
  const qreal radius = height / 2;
  // A clear gap keeps the badge apart from the symbol under it.
  const qreal gap = std::max(1.0, size * 0.06);
  p.setPen(Qt::NoPen);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setBrush(Qt::black);
  p.drawRoundedRect(badge.adjusted(-gap, -gap, gap, gap), radius + gap, radius + gap);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setBrush(color);
  p.drawRoundedRect(badge, radius, radius);
  // The digits are holes in the badge.
  p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(badge, Qt::AlignCenter, text);
  return pixmap;
}

MenuBarLabel::MenuBarLabel(AppModel& model, ViewHooks hooks, std::function<void()> onFirstShown, QObject* parent)
    : QObject(parent),
      model_(model),
      hooks_(std::move(hooks)),
      traits_(trayItemTraits()),
      onFirstShown_(std::move(onFirstShown)),
      tray_(new QSystemTrayIcon(this)) {
  connect(tray_, &QSystemTrayIcon::activated, this, &MenuBarLabel::activate);
  // Some tray hosts only offer a menu; it reaches the same panel and the setup window.
  menu_ = new QMenu;
  menu_->addAction(QStringLiteral("Show Status"), this, &MenuBarLabel::togglePanel);
  const auto openWindow = [this](const QString& id) {
    if (hooks_.openWindow) hooks_.openWindow(id);
    // An application that lives in the menu bar is not frontmost by itself.
    activateApplication();
  };
  menu_->addAction(QStringLiteral("Setup"), this, [openWindow] { openWindow(QStringLiteral("setup")); });
  menu_->addAction(QStringLiteral("Settings…"), this, [openWindow] { openWindow(QStringLiteral("settings")); });
  menu_->addAction(QStringLiteral("Quit"), this, [this] {
    model_.runner().stop();
    if (hooks_.quit) hooks_.quit();
  });
  if (traits_.contextMenu) tray_->setContextMenu(menu_);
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
  // A system that honours masks draws the icon in its bar's own colour from
  // the alpha alone; elsewhere the panel's text colour keeps it legible.
  const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
  const qint64 badged = traits_.textBesideIcon ? 0 : count_;
  QIcon icon;
  // One image per common slot size, so no host scales the badge down.
  for (const qreal size : {16, 18, 22, 24, 32, 36, 48})
    icon.addPixmap(menuBarLabelPixmap(phase, badged, color, size, 1.0));
  icon.setIsMask(true);
  tray_->setIcon(icon);
  QString tip = accessible_;
  if (count_ > 0 && phase.kind != RelayPhase::Kind::sending)
    tip += QStringLiteral(", ") + QStringLiteral("%1 to go").arg(count_);
  tray_->setToolTip(tip);
}

QString MenuBarLabel::countText() const { return count_ > 0 ? QString::number(count_) : QString(); }

void MenuBarLabel::activate(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      togglePanel();
      return;
    case QSystemTrayIcon::Context:
      if (popup_) popup_->hide();
      if (!traits_.contextMenu) menu_->popup(QCursor::pos());
      return;
    case QSystemTrayIcon::DoubleClick:  // follows a trigger that already toggled
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
      return;
  }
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
