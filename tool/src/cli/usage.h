#pragma once
#include <string>

namespace qp {

[[nodiscard]] std::string generalUsage();
[[nodiscard]] std::string relayUsage();

}  // namespace qp
