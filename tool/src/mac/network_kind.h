#pragma once
#include <string>
#include <string_view>

namespace qp {

// "wifi", "ethernet", "vpn", "other" or "offline": the kind of the default
// route's interface (route, then networksetup's hardware ports).
[[nodiscard]] std::string networkKind();
// The default route's interface in "route -n get default" output; empty when none.
[[nodiscard]] std::string defaultRouteInterface(std::string_view routeOutput);
// The kind of `iface` by its hardware port: "wifi", "ethernet", "vpn" or "other".
[[nodiscard]] std::string portKind(std::string_view listing, std::string_view iface);

}  // namespace qp
