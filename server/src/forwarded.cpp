/*
 * Decides which forwarding headers of a request to believe. TrustedProxies::parse turns the
 * configured list into networks, and trusts matches an address against them, both through
 * addressBytes so that the two sides compare in one form. applyForwarded asks trusts about the
 * peer and then rewrites or strips the request's headers in place. forwardedBase only reads what
 * is left, so applyForwarded has to run first on the same request.
 */
#include "forwarded.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace server {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The address's bytes; an IPv4 address mapped into IPv6 reads as IPv4.
bool addressBytes(std::string text, std::array<std::uint8_t, 16>& bytes, bool& v6) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  bytes.fill(0);
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return false;
  static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Without this a network written as IPv4 would miss the same peer seen in mapped form on a
  // dual-stack socket, since trusts compares within one family.
  if (std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(bytes.data(), bytes.data() + 12, 4);
    std::memset(bytes.data() + 4, 0, 12);
    v6 = false;
    return true;
  }
  v6 = true;
  return true;
}

bool validProto(const std::string& p) { return p == "http" || p == "https"; }

// A host name or address with an optional port: letters, digits, '.', '-', ':' and
// brackets only, so it cannot bend the URL it goes into.
bool validHost(const std::string& h) {
  if (h.empty() || h.size() > 255) return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is <= so that text after a last comma counts too: "a," gives "a" and "", and an
  // empty value gives one empty entry. Such an entry is no address, so it fails parse and ends the
  // walk in applyForwarded.
  while (start <= value.size()) {
    auto comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    out.push_back(trim(std::string_view(value).substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

// The first value of a comma-separated header, as proxies that append would leave it.
std::string firstValue(const httplib::Request& req, const char* name) {
  std::string v = req.get_header_value(name);
  return trim(std::string_view(v).substr(0, v.find(',')));
}

void eraseHeader(httplib::Request& req, const char* name) { req.headers.erase(name); }

}  // namespace

std::optional<TrustedProxies> TrustedProxies::parse(const std::string& list, std::string& error) {
  TrustedProxies out;
  if (trim(list).empty()) return out;
  for (const std::string& entry : splitList(list)) {
    Net net;
    std::string addr = entry;
    // -1 means no prefix length was given and -2 a malformed one; from_chars leaves bits alone
    // when it finds no number, so -1 could not tell the two apart.
    int bits = -1;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      addr = entry.substr(0, slash);
      std::string_view b = std::string_view(entry).substr(slash + 1);
      auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
      if (ec != std::errc() || p != b.data() + b.size() || b.empty()) bits = -2;
    }
    if (!addressBytes(addr, net.bytes, net.v6) || bits == -2 || bits > (net.v6 ? 128 : 32)) {
      error = "not an address or ADDR/BITS: \"" + entry + "\"";
      return std::nullopt;
    }
    net.bits = bits < 0 ? (net.v6 ? 128 : 32) : bits;
    out.nets_.push_back(net);
  }
  return out;
}

bool TrustedProxies::trusts(const std::string& address) const {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
  if (!addressBytes(address, bytes, v6)) return false;
  for (const Net& n : nets_) {
    if (n.v6 != v6) continue;
    // Whole bytes are compared first, then the leading bits of the next one: 20 bits give full =
    // 2, rest = 4 and mask 0xf0. At 128 bits rest is 0, so byte 16, past the end, is not read; 0
    // bits match every address of the family.
    int full = n.bits / 8, rest = n.bits % 8;
    if (std::memcmp(bytes.data(), n.bytes.data(), static_cast<std::size_t>(full)) != 0) continue;
    if (rest != 0) {
      auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
      if ((bytes[static_cast<std::size_t>(full)] & mask) != (n.bytes[static_cast<std::size_t>(full)] & mask)) continue;
    }
    return true;
  }
  return false;
}

void applyForwarded(httplib::Request& req, const TrustedProxies& trusted) {
  if (trusted.empty() || !trusted.trusts(req.remote_addr)) {
    eraseHeader(req, "X-Forwarded-For");
    eraseHeader(req, "X-Forwarded-Proto");
    eraseHeader(req, "X-Forwarded-Host");
    eraseHeader(req, "X-Forwarded-Port");
    eraseHeader(req, "Forwarded");
    return;
  }
  // Each proxy appends the peer it saw: walk back from the nearest while they are ours.
  std::vector<std::string> hops;
  for (std::size_t i = 0; i < req.get_header_value_count("X-Forwarded-For"); ++i)
    for (auto& hop : splitList(req.get_header_value("X-Forwarded-For", i))) hops.push_back(hop);
  // With hops A, B, C and only C trusted, the walk takes C, then B, and stops there; A is merely
  // what B claimed and is not read.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;
    if (!addressBytes(*it, bytes, v6)) break;  // garbage: stop at the last address we can vouch for
    req.remote_addr = *it;
    if (!trusted.trusts(*it)) break;
  }
  std::string proto = firstValue(req, "X-Forwarded-Proto");
  std::string host = firstValue(req, "X-Forwarded-Host");
  // Both values are read before the headers are erased, and each goes back as a single checked
  // value, so repeated headers or lists leave nothing behind.
  eraseHeader(req, "X-Forwarded-Proto");
  eraseHeader(req, "X-Forwarded-Host");
  if (validProto(proto)) req.set_header("X-Forwarded-Proto", proto);
  if (validHost(host)) req.set_header("X-Forwarded-Host", host);
}

std::string forwardedBase(const httplib::Request& req) {
  std::string proto = req.get_header_value("X-Forwarded-Proto");
  std::string host = req.get_header_value("X-Forwarded-Host");
  // A proxy that names only the scheme passes the client's Host on.
  if (host.empty() && !proto.empty()) host = req.get_header_value("Host");
  // Checked here too because the client's own Host header has not passed through applyForwarded's
  // check.
  if (host.empty() || !validHost(host)) return {};
  return (proto.empty() ? std::string("http") : proto) + "://" + host;
}

}  // namespace server
