#pragma once
// Reading what a script pipes into a text command.
#include <ostream>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qp {

// Standard input up to its end, but never more than maxBytes (the rest is left unread).
[[nodiscard]] Result<std::string> readStdinUpTo(size_t maxBytes);
// When standard input is a terminal, the one-line prompt on standard error, so
// that a person knows the command waits for them. Silent for a pipe or a file.
void promptAtTerminal(std::ostream& err, std::string_view prompt);
// The first line of standard input without its line feed (at most maxBytes).
[[nodiscard]] Result<std::string> readStdinLine(size_t maxBytes);

}  // namespace qp
