#pragma once
// What a tool call ends in: structured content with a short text for hosts
// that read only text, a failure told in the words the command line uses,
// or nothing at all when the call was cancelled.
#include <string>

#include "cli/command.h"
#include "util/json.h"

namespace qp::mcp {

struct ToolResult {
  Json structured{};  // an object; null for a failure
  std::string text{};
  bool isError = false;
  bool cancelled = false;  // ended by a stop: no result is sent
};

[[nodiscard]] ToolResult toolSuccess(Json structured, std::string text);
// A failure as its sentence with the fix, without the "error: " label.
[[nodiscard]] ToolResult toolFailure(const Failure& f);
[[nodiscard]] ToolResult toolFailure(std::string sentence);
[[nodiscard]] ToolResult toolCancelled();

// The tools/call result: {"content":[{"type":"text","text"}],
// "structuredContent"?, "isError"?}.
[[nodiscard]] Json toolResultJson(const ToolResult& r);

}  // namespace qp::mcp
