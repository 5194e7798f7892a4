#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "app_model.h"
#include "palette.h"
#include "relay_event.h"
#include "relay_phase.h"

namespace quillpost {

// Texts still to send: total minus done of the batch, never below 0.
qint64 remainingCount(const std::optional<Batch>& batch);

// The phase's symbol name, shared by the menu-bar label and the status line.
QString phaseSymbol(const RelayPhase& phase);
// The label's one accessibility label.
QString phaseAccessibility(const RelayPhase& phase, qint64 remaining);
// The status line's symbol colour.
ColorRole phaseColorRole(const RelayPhase& phase);

// How long ago `time` was at `now`: "N s ago" below a minute, "N min ago"
// below an hour, then the time of day in the user's short format.
QString ago(const QDateTime& time, const QDateTime& now);

QString phaseHeadline(const RelayPhase& phase, const QDateTime& now);
// None where the phase has no detail line.
std::optional<QString> phaseDetail(const RelayPhase& phase);
// The attention button's title; none outside attention.
std::optional<QString> phaseActionTitle(const RelayPhase& phase);

// One line of the event feed.
struct EventRowContent {
  QString symbol;
  ColorRole color = ColorRole::text2;
  QString text;
};
EventRowContent eventRowContent(const RelayEvent& event);
// The row's text as shown: a run of identical events ends in " ×N".
QString eventRowText(const RelayEvent& event);
// The event's time as hour and minute in the user's format.
QString eventTime(const QDateTime& at);

}  // namespace quillpost
