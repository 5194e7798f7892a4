#pragma once
// Where the agent protocol's HTTP transport listens, and which Host and
// Origin headers it answers. It listens on a loopback address only: an open
// port would let anyone on the network text from the user's number. The
// header checks keep a web page in the user's browser from reaching it
// through a name that resolves to 127.0.0.1 (DNS rebinding).
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qp::mcp {

struct ListenAddress {
  std::string host;   // a loopback address as the socket takes it: 127.0.0.1, ::1
  uint16_t port = 0;  // 0: the system picks one
};

// Reads "[ADDR:]PORT": "8080", "127.0.0.1:8080", "localhost:8080",
// "[::1]:8080". ADDR defaults to 127.0.0.1 and must be a loopback address.
[[nodiscard]] Result<ListenAddress> parseListenAddress(std::string_view text);

// The URL a client uses, with the port actually bound.
[[nodiscard]] std::string endpointUrl(const ListenAddress& where, uint16_t boundPort);

// A Host header names this server when it is localhost, 127.0.0.1 or [::1],
// without a port or with the one bound.
[[nodiscard]] bool allowedHost(std::string_view host, uint16_t port);
// An Origin header, when a browser sends one, must be http(s):// one of the
// same names; "null" and every other site are refused.
[[nodiscard]] bool allowedOrigin(std::string_view origin, uint16_t port);

}  // namespace qp::mcp
