#pragma once
// Usage texts of the text commands (written after usage errors and for --help).
#include <string>

namespace qp {

[[nodiscard]] std::string sendUsage();
[[nodiscard]] std::string messagesUsage();
[[nodiscard]] std::string statusUsage();
[[nodiscard]] std::string waitUsage();
[[nodiscard]] std::string devicesUsage();
[[nodiscard]] std::string loginUsage();
[[nodiscard]] std::string logoutUsage();

}  // namespace qp
