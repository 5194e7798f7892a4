#pragma once
// Reading what a script pipes into a text command.
#include <string>

#include "util/error.h"

namespace qp {

// Standard input up to its end, but never more than maxBytes (the rest is left unread).
[[nodiscard]] Result<std::string> readStdinUpTo(size_t maxBytes);
// The first line of standard input without its line feed (at most maxBytes).
[[nodiscard]] Result<std::string> readStdinLine(size_t maxBytes);

}  // namespace qp
