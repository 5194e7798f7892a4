#pragma once
// The tools an agent sees in tools/list: each with its description, the JSON
// Schemas of its input and its structured output, and its annotations.
#include <string_view>

#include "util/json.h"

namespace qp::mcp {

// The "tools" array of tools/list.
[[nodiscard]] const Json& toolDefinitions();
// Whether a tool by this name exists.
[[nodiscard]] bool knownTool(std::string_view name);

}  // namespace qp::mcp
