// Renders every window in every staged state and look, keeps the pictures
// as artefacts, and checks what a person would notice: the panel's width,
// widgets outside their window or on top of each other, texts cut off
// without an ellipsis, and "&" taken as a shortcut mark.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <iostream>

#include "elided_label.h"
#include "status_panel.h"
#include "ui_states.h"

namespace quillpost::test {
namespace {

// Whether `widget` draws inside a scrolled area of `window` (its content may
// lie past the visible part by design).
bool scrolled(const QWidget* widget, const QWidget* window) {
  for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget())
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
      if (widget != area->viewport() && area->viewport()->isAncestorOf(widget)) return true;
  return false;
}

QList<QWidget*> shownChildren(QWidget& window) {
  QList<QWidget*> out;
  for (QWidget* w : window.findChildren<QWidget*>())
    if (w->isVisibleTo(&window) && !w->isWindow()) out << w;
  return out;
}

// The problems a person would see in one rendered window.
QStringList problems(QWidget& window) {
  QStringList out;
  auto name = [](const QWidget* w) {
    const QString id = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty())
      return id + QStringLiteral(" \"") + l->text().left(40) + QLatin1Char('"');
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
      return id + QStringLiteral(" \"") + b->text() + QLatin1Char('"');
    return id;
  };
  const QRect inside = window.rect();
  const QList<QWidget*> children = shownChildren(window);
  for (QWidget* w : children) {
    const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
    if (!scrolled(w, &window) && !inside.contains(at))
      out << QStringLiteral("%1 lies outside the window (%2,%3 %4x%5 in %6x%7)")
                 .arg(name(w))
                 .arg(at.x())
                 .arg(at.y())
                 .arg(at.width())
                 .arg(at.height())
                 .arg(inside.width())
                 .arg(inside.height());

    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && label->pixmap().isNull()) {
      const QFontMetrics metrics = label->fontMetrics();
      const int room = label->contentsRect().width();
      if (label->wordWrap()) {
        if (label->heightForWidth(label->width()) > label->height())
          out << name(w) + QStringLiteral(" wraps to more lines than it has room for");
        for (const QString& word : label->text().split(QLatin1Char(' ')))
          if (metrics.horizontalAdvance(word) > room)
            out << name(w) + QStringLiteral(" has a word wider than the label");
      } else if (label->textFormat() != Qt::RichText && metrics.horizontalAdvance(label->text()) > room &&
                 !label->text().contains(QStringLiteral("…"))) {
        out << name(w) + QStringLiteral(" is cut off without an ellipsis (%1 > %2)")
                             .arg(metrics.horizontalAdvance(label->text()))
                             .arg(room);
      }
      if (auto* elided = qobject_cast<ElidedLabel*>(label);
          elided && elided->elided() && elided->toolTip() != elided->fullText())
        out << name(w) + QStringLiteral(" is shortened but has no tooltip with the whole text");
    }
    if (auto* button = qobject_cast<QPushButton*>(w); button && button->width() < button->sizeHint().width())
      out << name(w) + QStringLiteral(" is narrower than its text (%1 < %2)")
                           .arg(button->width())
                           .arg(button->sizeHint().width());

    QStringList titles;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) titles << button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) titles << box->title();
    if (auto* bar = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < bar->count(); ++i) titles << bar->tabText(i);
    for (QString title : titles)
      if (title.remove(QStringLiteral("&&")).contains(QLatin1Char('&')))
        out << name(w) + QStringLiteral(" shows \"&\" as a shortcut mark");
  }
  // Neighbours in one parent never cover each other.
  for (QWidget* parent : QList<QWidget*>{&window} + children) {
    QList<QWidget*> siblings;
    for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->isVisibleTo(&window) && !w->isWindow()) siblings << w;
    for (qsizetype i = 0; i < siblings.size(); ++i)
      for (qsizetype j = i + 1; j < siblings.size(); ++j)
        if (siblings[i]->geometry().intersects(siblings[j]->geometry()))
          out << name(siblings[i]) + QStringLiteral(" overlaps ") + name(siblings[j]);
  }
  return out;
}

TEST(Screenshots, EveryWindowInEveryLookHoldsItsShape) {
  const QString folder = QStringLiteral(QUILLPOST_UI_ARTEFACTS);
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  std::cout << "Screenshots in " << folder.toStdString() << std::endl;

  QStringList widths;
  for (const Look& look : looks()) {
    applyLook(look);
    visitAll([&](const QString& name, QWidget& window) {
      const QString shot = name + QLatin1Char('-') + look.name;
      EXPECT_TRUE(window.grab().save(QDir(folder).filePath(shot + QStringLiteral(".png")))) << shot.toStdString();
      if (auto* panel = qobject_cast<StatusPanel*>(&window)) {
        EXPECT_EQ(panel->width(), StatusPanel::kWidth) << shot.toStdString();
        EXPECT_EQ(panel->height(), panel->contentHeight()) << shot.toStdString() << ": the height follows the content";
        widths << QStringLiteral("%1=%2").arg(shot).arg(panel->width());
      }
      const QStringList found = problems(window);
      EXPECT_TRUE(found.isEmpty()) << shot.toStdString() << ":\n  " << found.join(QStringLiteral("\n  ")).toStdString();
    });
  }
  resetLook();
  std::cout << "Panel widths: " << widths.join(QLatin1Char(' ')).toStdString() << std::endl;
}

}  // namespace
}  // namespace quillpost::test
