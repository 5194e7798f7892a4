#pragma once

class QWidget;

namespace quillpost {

// How long a change of phase takes to settle: a short ease-out, the curve a
// spring with no bounce follows.
inline constexpr int kPhaseChangeMs = 250;
// Rows and numbers that appear or change fade in this fast.
inline constexpr int kFadeMs = 200;

// Whether views animate now: not when the system asks to reduce motion.
bool motionAllowed();

// Fades a widget in from transparent; does nothing when motion is not
// allowed. Returns whether an animation started.
bool fadeIn(QWidget* widget, int milliseconds = kFadeMs);

}  // namespace quillpost
