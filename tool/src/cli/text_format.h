#pragma once
// Times typed by the user and shown to the user, message texts squeezed into
// one table cell, and optional query members: shared by the text commands.

#include <string>
#include <string_view>

#include "api/query.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace qp {

// Reads ISO 8601 with a zone ("Z" or +hh:mm; seconds, fraction optional) or,
// in the local time zone, "YYYY-MM-DD HH:MM[:SS]" / "YYYY-MM-DDTHH:MM[:SS]".
// No range check beyond the calendar. Error text names the input and the forms.
[[nodiscard]] Result<SysTime> parseWhen(std::string_view text);

// A time with zone (seconds required, fraction optional), nullopt otherwise.
[[nodiscard]] std::optional<SysTime> parseZonedTime(std::string_view text);

// "2026-10-28 09:00 CET" in the local zone; unreadable text comes back as it is.
[[nodiscard]] std::string localTime(std::string_view text);

// "09:00:05" when the time is today (local), else "Oct 28 09:00"; unreadable text as it is.
[[nodiscard]] std::string shortTime(std::string_view text);
// The same with "now" given, for tests.
[[nodiscard]] std::string shortTimeAt(std::string_view text, SysTime now);

// Line feeds shown as " ⏎ ", white space runs collapsed to one space, other
// control characters escaped as shown() does, trimmed, and cut to width
// characters with "…" as the last one when longer.
[[nodiscard]] std::string oneLine(std::string_view text, size_t width);

// Text from the server for a person at a terminal: no control character but
// tab and line feed reaches the screen (see EscapeStyle::terminal).
[[nodiscard]] std::string shown(std::string_view text);
// One table cell of server text: oneLine without a width limit.
[[nodiscard]] std::string cell(std::string_view text);

// Sets the member, trimmed, only when the value is not blank.
void setIf(Query& query, const std::string& key, std::string_view value);

}  // namespace qp
