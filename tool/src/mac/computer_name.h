#pragma once
#include <string>
#include <string_view>

namespace qp {

// The Mac's user-visible name: scutil's ComputerName, else the host name
// without ".local", else "Mac".
[[nodiscard]] std::string computerName();
// The host name part of that fallback.
[[nodiscard]] std::string hostNameWithoutLocal(std::string_view host);

}  // namespace qp
