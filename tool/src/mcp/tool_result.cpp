#include "mcp/tool_result.h"

#include "cli/reporter.h"
#include "util/strings.h"

namespace qp::mcp {

ToolResult toolSuccess(Json structured, std::string text) {
  return ToolResult{.structured = std::move(structured), .text = std::move(text)};
}

ToolResult toolFailure(const Failure& f) {
  if (isKind(f.error, ErrorKind::cancelled)) return toolCancelled();
  std::string text = failureText(f);
  if (text.starts_with("error: ")) text.erase(0, 7);
  return toolFailure(std::move(text));
}

ToolResult toolFailure(std::string sentence) { return ToolResult{.text = std::move(sentence), .isError = true}; }

ToolResult toolCancelled() { return ToolResult{.cancelled = true}; }

Json toolResultJson(const ToolResult& r) {
  std::string text = r.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Json j = Json::object();
  j["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  if (!r.isError && r.structured.is_object()) j["structuredContent"] = r.structured;
  if (r.isError) j["isError"] = true;
  return j;
}

}  // namespace qp::mcp
