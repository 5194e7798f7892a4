#pragma once
#include <string>

#include "mac/service.h"
#include "util/error.h"

namespace qp {

// The send-kind Error for the runner's error output: the AppleScript error
// number at the end of an "execution error: ... (N)" line picks the code; the
// service tells the two "unavailable" codes apart.
[[nodiscard]] Error classifyOsaError(Service service, const std::string& output);

}  // namespace qp
