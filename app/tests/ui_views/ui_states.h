#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "palette.h"

class QWidget;

namespace quillpost::test {

// One way the views can look: an appearance and the system's answer to
// "increase contrast".
struct Look {
  QString name;  // "light", "dark", "contrast-light", "contrast-dark"
  Appearance appearance;
  bool increaseContrast;
};
QList<Look> looks();

// Draws everything from now on in `look`, without animation: the palette's
// appearance, the platform's accessibility answers and the application
// palette of the standard widgets.
void applyLook(const Look& look);
// Returns to the system's appearance, without extra contrast or animation.
void resetLook();

// Builds each window of the application in each staged state, shown off
// screen and laid out, and hands it to `visit` with a name such as
// "panel-idle" or "setup-half-done". The window and its model go once
// `visit` returns.
using VisitWindow = std::function<void(const QString& name, QWidget& window)>;
void visitPanels(const VisitWindow& visit);
void visitSetups(const VisitWindow& visit);
void visitSettings(const VisitWindow& visit);
void visitAll(const VisitWindow& visit);

}  // namespace quillpost::test
