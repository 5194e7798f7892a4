#pragma once
// This machine's network host name.

#include <string>

#include "util/error.h"

namespace qp {

// The host name as gethostname gives it, sized by the system's own limit
// (Linux's HOST_NAME_MAX is 64, Darwin has no such macro and allows 255).
// Fails with the system's reason.
[[nodiscard]] Result<std::string> hostName();

}  // namespace qp
