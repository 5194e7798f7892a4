#pragma once
// X-Forwarded-* headers, believed only from the reverse proxies named in the settings.

#include <httplib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

class TrustedProxies {
 public:
  // "ADDR" or "ADDR/BITS" entries, IPv4 or IPv6, separated by commas; nothing and the
  // bad entry named in `error` otherwise.
  static std::optional<TrustedProxies> parse(const std::string& list, std::string& error);
  [[nodiscard]] bool empty() const { return nets_.empty(); }
  [[nodiscard]] bool trusts(const std::string& address) const;

 private:
  struct Net {
    std::array<std::uint8_t, 16> bytes{};
    int bits = 0;
    bool v6 = false;
  };
  std::vector<Net> nets_;
};

// From a trusted peer: remote_addr becomes the client's address from X-Forwarded-For
// (the nearest one that is not itself a trusted proxy), and X-Forwarded-Proto and
// X-Forwarded-Host are kept when well formed. From any other peer, and when malformed,
// those headers are removed, so no handler can be fooled by them.
void applyForwarded(httplib::Request& req, const TrustedProxies& trusted);

// "PROTO://HOST" as the client reached the server through a trusted proxy; empty when
// no proxy said.
[[nodiscard]] std::string forwardedBase(const httplib::Request& req);

}  // namespace server
