#pragma once
#include <string>
#include <string_view>

namespace qp {

// An AppleScript expression whose value is exactly `text`: one quoted run, or
// a bracketed concatenation of quoted runs and the constants linefeed, return,
// tab and (character id N). Never contains a raw line break. Invalid UTF-8
// counts as U+FFFD; NUL characters are dropped.
[[nodiscard]] std::string asLiteral(std::string_view text);
// The text that asLiteral(text) carries to Messages: invalid UTF-8 as U+FFFD,
// NUL characters dropped. asLiteral is exact for every such text, so a text
// looked for in Messages' database must be this one.
[[nodiscard]] std::string literalText(std::string_view text);

}  // namespace qp
