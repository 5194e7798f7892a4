#pragma once
// Each tool's work, on the same code as the text commands: the same settings
// and key, the same server client, the same failures in the same words.
#include <functional>
#include <string>
#include <string_view>

#include "cli/app.h"
#include "mcp/tool_result.h"
#include "util/json.h"
#include "util/stop_token.h"

namespace qp::mcp {

// Told how far a long call has come: progress (rising), total, a short message.
using ProgressFn = std::function<void(double progress, double total, const std::string& message)>;

struct ToolCall {
  std::string_view name;
  const Json& arguments;  // an object
  StopToken stop;
  ProgressFn progress{};  // empty when the client did not ask for progress
};

// Runs a tool known to toolDefinitions(). Settings are read for each call, so
// a `quillpost login` while the server runs takes effect at the next call.
[[nodiscard]] ToolResult callTool(const App& app, const ToolCall& call);

}  // namespace qp::mcp
