#include "panel_rows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>

#include "elided_label.h"
#include "fixed_digits_label.h"
#include "motion.h"
#include "palette.h"
#include "panel_texts.h"
#include "widgets.h"

namespace quillpost {

TodayRow::TodayRow(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Today"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  sent_ = addStat(QStringLiteral("Sent"), QStringLiteral("checkmark"));
  failed_ = addStat(QStringLiteral("Failed"), QStringLiteral("xmark"));
  received_ = addStat(QStringLiteral("Received"), QStringLiteral("arrow.down"));
  sent_->setObjectName(QStringLiteral("todaySent"));
  failed_->setObjectName(QStringLiteral("todayFailed"));
  received_->setObjectName(QStringLiteral("todayReceived"));
  setToday({});
}

QLabel* TodayRow::addStat(const QString& title, const QString& symbol) {
  auto* stat = new QWidget(this);
  auto* column = new QVBoxLayout(stat);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);

  auto* number = new FixedDigitsLabel(stat);
  number->setFont(todayNumberFont());
  column->addWidget(number);

  auto* caption = new QWidget(stat);
  auto* captionRow = new QHBoxLayout(caption);
  captionRow->setContentsMargins(0, 0, 0, 0);
  captionRow->setSpacing(4);
  auto* icon = new SymbolLabel(11, caption);
  icon->setSymbol(symbol, Palette::text2());
  auto* label = new QLabel(title, caption);
  label->setFont(fontFor(TextStyle::caption));
  setTextColor(label, Palette::text2());
  captionRow->addWidget(icon);
  captionRow->addWidget(label);
  captionRow->addStretch(1);
  column->addWidget(caption);

  number->setAccessibleName(title);
  qobject_cast<QHBoxLayout*>(layout())->addWidget(stat, 1);
  return number;
}

void TodayRow::setToday(const RelayToday& today) {
  auto set = [](QLabel* label, qint64 n) {
    const QString text = QString::number(n);
    if (label->text() == text) return;
    // The first value appears as it is; later changes fade in.
    if (!label->text().isEmpty()) fadeIn(label);
    label->setText(text);
    label->setAccessibleDescription(QStringLiteral("%1 today").arg(n));
  };
  set(sent_, today.sent);
  set(failed_, today.failed);
  set(received_, today.received);
}

EventFeed::EventFeed(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("Recent"), this);
  heading->setObjectName(QStringLiteral("feedHeading"));
  heading->setFont(fontFor(TextStyle::captionSemibold));
  setTextColor(heading, Palette::text3());
  column->addWidget(heading);

  empty_ = new QLabel(QStringLiteral("Nothing yet. Texts show up here as they go out."), this);
  empty_->setObjectName(QStringLiteral("feedEmpty"));
  empty_->setFont(fontFor(TextStyle::callout));
  empty_->setWordWrap(true);
  setTextColor(empty_, Palette::text2());
  column->addWidget(empty_);

  rows_ = new QVBoxLayout;
  rows_->setSpacing(6);
  column->addLayout(rows_);
}

void EventFeed::setEvents(const QList<RelayEvent>& events) {
  QList<RelayEvent> shown = events.mid(0, kShown);
  QSet<QUuid> before;
  for (const RelayEvent& e : shown_) before.insert(e.id);
  // Colours are part of a row, so an appearance change rebuilds them too.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  shown_ = shown;
  empty_->setVisible(shown.isEmpty());
  setTextColor(empty_, Palette::text2());
  for (const RelayEvent& event : shown) {
    const EventRowContent content = eventRowContent(event);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("eventRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* icon = new SymbolLabel(16, row);
    icon->setSymbol(content.symbol, colorFor(content.color));
    auto* text = new ElidedLabel(row);
    text->setObjectName(QStringLiteral("eventText"));
    text->setFont(fontFor(TextStyle::callout));
    text->setFullText(eventRowText(event));
    auto* time = new QLabel(eventTime(event.at), row);
    time->setObjectName(QStringLiteral("eventTime"));
    time->setFont(fontFor(TextStyle::caption));
    setTextColor(time, Palette::text3());
    line->addWidget(icon);
    line->addWidget(text, 1);
    line->addWidget(time);
    row->setAccessibleName(text->fullText() + QStringLiteral(", ") + time->text());
    rows_->addWidget(row);
    // Shown now, so that the panel's height counts it at once.
    row->show();
    if (!before.contains(event.id) && !before.isEmpty()) fadeIn(row);
  }
}

QStringList EventFeed::rowTexts() const {
  QStringList out;
  for (int i = 0; i < rows_->count(); ++i)
    if (QWidget* row = rows_->itemAt(i)->widget())
      if (auto* text = row->findChild<ElidedLabel*>(QStringLiteral("eventText"))) out << text->fullText();
  return out;
}

}  // namespace quillpost
