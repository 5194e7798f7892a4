#pragma once
// Settings files: private (0600 in a 0700 folder), written whole and atomically.

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace qp {

[[nodiscard]] Status writePrivateJSON(const std::string& path, const Json& value);
// The same for a document already written out (ending in a newline).
[[nodiscard]] Status writePrivateText(const std::string& path, std::string_view text);
// errNotFound when the file is absent; repairs group/other permissions first.
[[nodiscard]] Result<Json> readPrivateJSON(const std::string& path);

}  // namespace qp
