#include <QGuiApplication>
#include <QWindow>

#include "platform.h"

namespace quillpost {

void raiseFrontWindow() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QWindow* target = QGuiApplication::focusWindow();
  if (!target) {
    // The list runs from the back; the last visible ordinary window is
    // the one most recently shown.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      const Qt::WindowType type = window->type();
      if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip) continue;
      target = window;
    }
  }
  if (!target) return;
  target->raise();
  target->requestActivate();
}

}  // namespace quillpost
