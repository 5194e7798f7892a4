#pragma once
#include <string>
#include <string_view>

namespace qp {

// An AppleScript expression whose value is exactly `text`: one quoted run, or
// a bracketed concatenation of quoted runs and the constants linefeed, return,
// tab and (character id N). Never contains a raw line break. Invalid UTF-8
// counts as U+FFFD; NUL characters are dropped.
[[nodiscard]] std::string asLiteral(std::string_view text);

}  // namespace qp
