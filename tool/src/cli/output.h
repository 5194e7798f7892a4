#pragma once
// Machine-readable output.

#include <ostream>

#include "util/error.h"
#include "util/json.h"

namespace qp {

// Compact JSON and one newline.
[[nodiscard]] Status writeJSONLine(std::ostream& w, const Json& value);

}  // namespace qp
