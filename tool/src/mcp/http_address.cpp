#include "mcp/http_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "util/strings.h"

namespace qp::mcp {
namespace {

constexpr std::string_view kNames[] = {"localhost", "127.0.0.1", "[::1]"};

bool loopbackV4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool loopbackV6(const std::string& text) {
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
}

std::optional<uint16_t> readPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// "name" or "name:port" with a name of ours and the bound port.
bool namesUs(std::string_view hostPort, uint16_t port) {
  std::string lowered = toLower(hostPort);
  for (std::string_view name : kNames) {
    if (lowered == name) return true;
    if (lowered.size() > name.size() + 1 && lowered.starts_with(name) && lowered[name.size()] == ':') {
      auto given = readPort(std::string_view(lowered).substr(name.size() + 1));
      return given && *given == port;
    }
  }
  return false;
}

}  // namespace

Result<ListenAddress> parseListenAddress(std::string_view text) {
  ListenAddress where{.host = "127.0.0.1", .port = 0};
  std::string_view portText = text;
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string host(text.substr(0, colon));
    portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (toLower(host) == "localhost") host = "127.0.0.1";
    if (!loopbackV4(host) && !loopbackV6(host)) {
      return fail(
          fmt::format("--http listens on a loopback address only (127.0.0.1, [::1] or localhost), not {}; "
                      "an open port would let anyone on the network text from your number",
                      quote(host)));
    }
    where.host = host;
  }
  auto port = readPort(portText);
  if (!port) return fail(fmt::format("--http wants [ADDR:]PORT with a port from 0 to 65535, not {}", quote(text)));
  where.port = *port;
  return where;
}

std::string endpointUrl(const ListenAddress& where, uint16_t boundPort) {
  bool v6 = where.host.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}/mcp", v6 ? "[" : "", where.host, v6 ? "]" : "", boundPort);
}

bool allowedHost(std::string_view host, uint16_t port) { return namesUs(host, port); }

bool allowedOrigin(std::string_view origin, uint16_t port) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && toLower(origin.substr(0, scheme.size())) == scheme) {
      return namesUs(origin.substr(scheme.size()), port);
    }
  }
  return false;
}

}  // namespace qp::mcp
