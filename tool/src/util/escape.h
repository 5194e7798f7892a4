#pragma once
// Text from outside (a server's message, a job id, an address) made safe to
// show on one line of a log, an event or a terminal.

#include <string>
#include <string_view>

namespace qp {

enum class EscapeStyle {
  // Everything on one line: line feed, carriage return and tab as \n, \r and
  // \t, other C0 characters and DEL as \xHH, C1 characters and the Unicode
  // line and paragraph separators as \uHHHH.
  oneLine,
  // Text for a person at a terminal: tab and line feed kept, every other C0
  // character and DEL as \xHH, C1 characters and the Unicode line and
  // paragraph separators as \u{HHHH}. No byte can start a terminal sequence.
  terminal,
};

// Invalid UTF-8 becomes U+FFFD; control characters become visible escapes as
// the style says. Everything else, the backslash included, is kept as it is.
[[nodiscard]] std::string escapeControls(std::string_view text, EscapeStyle style = EscapeStyle::oneLine);

}  // namespace qp
