#include "mcp/tool_args.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace qp::mcp {

Arg<std::string> stringArg(const Json& args, std::string_view key, std::string fallback) {
  const Json* v = jsonMember(args, key);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_string()) return std::unexpected(fmt::format("{} must be a string", key));
  return v->get<std::string>();
}

Arg<long long> intArg(const Json& args, std::string_view key, long long fallback, long long min, long long max) {
  const Json* v = jsonMember(args, key);
  if (v == nullptr || v->is_null()) return fallback;
  auto n = jsonInteger(*v);
  if (!n || *n < min || *n > max)
    return std::unexpected(fmt::format("{} is a whole number from {} to {}", key, min, max));
  return *n;
}

Arg<std::vector<std::string>> stringListArg(const Json& args, std::string_view key) {
  const Json* v = jsonMember(args, key);
  std::vector<std::string> out;
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(fmt::format("{} must be a list of phone numbers", key));
  for (const auto& item : *v) {
    if (!item.is_string()) return std::unexpected(fmt::format("{} must be a list of phone numbers", key));
    std::string s = trim(item.get<std::string>());
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qp::mcp
