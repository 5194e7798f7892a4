#pragma once
#include <string>
#include <string_view>

#include "util/json.h"

namespace qp {

// The message text: the text column when it is a non-empty JSON text, else
// the string archived in the body (hexadecimal, either case), else empty.
[[nodiscard]] std::string messageBody(const Json& text, std::string_view bodyHex);

}  // namespace qp
