#pragma once
// The User-Agent header the tool sends: "quillpost/<version> (<OS>; <arch>)".

#include <string>
#include <string_view>

namespace qp {

// The header for this machine, worked out once per run.
[[nodiscard]] std::string userAgent();
// "quillpost/<version> (<os>; <arch>)" with the tool's version.
[[nodiscard]] std::string userAgentText(std::string_view os, std::string_view arch);
// The OS part from uname's system name and release: the release is cut after
// its leading version numbers ("6.1.0-18-amd64" gives "Linux 6.1.0"), and left
// out when it does not start with one.
[[nodiscard]] std::string unameOS(std::string_view sysname, std::string_view release);
// "macOS 14.5", or "macOS" when the product version is unknown.
[[nodiscard]] std::string macOS(std::string_view productVersion);

}  // namespace qp
