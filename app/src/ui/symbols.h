#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillpost {

// Our own drawings for the symbol names the views use ("message",
// "paperplane.fill", "checkmark.circle.fill", ...). An unknown name draws a
// plain dot, so a view never ends up empty-handed.
QPixmap symbolPixmap(const QString& name, const QColor& color, qreal size, qreal devicePixelRatio = 2.0);
QIcon symbolIcon(const QString& name, const QColor& color, qreal size = 16);

// Whether `name` has a drawing of its own.
bool hasSymbol(const QString& name);

}  // namespace quillpost
