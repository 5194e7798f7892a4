#include "mac/network_kind.h"

#include "mac/paths.h"
#include "mac/run_out.h"
#include "util/strings.h"

namespace qp {

std::string defaultRouteInterface(std::string_view routeOutput) {
  std::string iface;
  for (const auto& raw : split(routeOutput, '\n')) {
    std::string_view line = trimView(raw);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (line.substr(0, colon) == "interface") iface = trim(line.substr(colon + 1));
  }
  return iface;
}

std::string portKind(std::string_view listing, std::string_view iface) {
  std::string port;
  bool matched = false;
  for (const auto& raw : split(listing, '\n')) {
    std::string_view line = trimView(raw);
    if (startsWith(line, "Hardware Port:")) {
      port = trim(line.substr(14));
    } else if (startsWith(line, "Device:") && trimView(line.substr(7)) == iface) {
      matched = true;
      break;
    }
  }
  if (matched) {
    std::string p = toLower(port);
    if (p.find("wi-fi") != std::string::npos || p.find("airport") != std::string::npos) return "wifi";
    if (p.find("ethernet") != std::string::npos || p.find("lan") != std::string::npos ||
        p.find("thunderbolt") != std::string::npos) {
      return "ethernet";
    }
    return "other";
  }
  if (startsWith(iface, "utun") || startsWith(iface, "ipsec")) return "vpn";
  return "other";
}

std::string networkKind() {
  auto route = runOut(systemPath(kRoute), {"-n", "get", "default"});
  if (route.err) return "offline";
  std::string iface = defaultRouteInterface(route.out);
  if (iface.empty()) return "offline";
  auto ports = runOut(systemPath(kNetworksetup), {"-listallhardwareports"});
  return portKind(ports.out, iface);
}

}  // namespace qp
