#pragma once
#include <string>
#include <string_view>

#include "util/json.h"

namespace qp {

// The message text: the text column when it is a non-empty JSON text, else
// the string archived in the body (hexadecimal, either case), else empty.
// bodyCut says the body was read only up to a bound: its string may then run
// past the end and is taken as far as it goes.
[[nodiscard]] std::string messageBody(const Json& text, std::string_view bodyHex, bool bodyCut = false);

}  // namespace qp
