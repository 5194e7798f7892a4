#pragma once
// Settings files: private (0600 in a 0700 folder), written whole and atomically.

#include <string>

#include "util/error.h"
#include "util/json.h"

namespace qp {

[[nodiscard]] Status writePrivateJSON(const std::string& path, const Json& value);
// errNotFound when the file is absent; repairs group/other permissions first.
[[nodiscard]] Result<Json> readPrivateJSON(const std::string& path);

}  // namespace qp
