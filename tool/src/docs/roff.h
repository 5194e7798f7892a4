#pragma once
// Text made safe for a manual page in roff (man(7)).

#include <string>
#include <string_view>

namespace qp {

// Running text: backslashes escaped, a dash that starts a word (an option's)
// written as a minus sign so it can be copied, and a line that would start
// with a control character ('.' or ''') made text; a comma without a space
// after it may end a line.
[[nodiscard]] std::string roffText(std::string_view text);
// Text that is typed as it stands (commands, flags, examples): every dash a
// minus sign.
[[nodiscard]] std::string roffLiteral(std::string_view text);

}  // namespace qp
