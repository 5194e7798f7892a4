#pragma once
// Reading a tool's arguments: each reader takes a member of the arguments
// object and says in one sentence what is wrong with it, naming the member.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace qp::mcp {

template <typename T>
using Arg = std::expected<T, std::string>;

// A string member, or fallback when absent (or null).
[[nodiscard]] Arg<std::string> stringArg(const Json& args, std::string_view key, std::string fallback = {});
// An integer member in [min, max], or fallback when absent (or null).
[[nodiscard]] Arg<long long> intArg(const Json& args, std::string_view key, long long fallback, long long min,
                                    long long max);
// A list of strings, each trimmed, blank ones left out.
[[nodiscard]] Arg<std::vector<std::string>> stringListArg(const Json& args, std::string_view key);

}  // namespace qp::mcp
