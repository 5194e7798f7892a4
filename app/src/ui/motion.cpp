#include "motion.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include "platform.h"

namespace quillpost {

bool motionAllowed() { return !displayAccessibility().reduceMotion; }

bool fadeIn(QWidget* widget, int milliseconds) {
  if (!widget || !motionAllowed()) return false;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0);
  // Replacing an effect deletes the old one with its running animation.
  widget->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(milliseconds);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  QPointer<QWidget> target(widget);
  QObject::connect(animation, &QPropertyAnimation::finished, widget, [target, effect] {
    // Drawing through an effect costs; the settled widget draws plainly.
    if (target && target->graphicsEffect() == effect) target->setGraphicsEffect(nullptr);
  });
  animation->start();
  return true;
}

}  // namespace quillpost
