#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace quillpost {

// Where a popup of `size` opens: centred under `anchor`, or over it when
// there is no room below, and always whole inside `area` (a popup larger
// than the area keeps its top-left corner inside).
QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& area);

// Lays the popup out at its final size, then moves it to its place by
// `anchor` on the screen the anchor is on. While it stays open, a change of
// size keeps it on that screen.
void placePopup(QWidget* popup, const QRect& anchor);

}  // namespace quillpost
