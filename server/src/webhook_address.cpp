/*
 * Sorts a numeric address into public, loopback, private or invalid. IPv4 text goes straight to a
 * table of ranges, while IPv6 text is parsed into 16 bytes and tested prefix by prefix.
 * IPv4-mapped and NAT64 addresses are judged by their last four bytes. Whatever matches no rule
 * counts as public, so a range that should be refused has to be listed here.
 */
#include "webhook_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace server {
namespace {

AddressClass classifyV4(const unsigned char* a) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7F000000, 8)) return AddressClass::kLoopback;
  struct Range {
    std::uint32_t net;
    int bits;
  };
  static constexpr Range kNonPublic[] = {
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // IETF protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved and broadcast
  };
  for (const auto& r : kNonPublic)
    if (in(r.net, r.bits)) return AddressClass::kPrivate;
  return AddressClass::kPublic;
}

}  // namespace

AddressClass classifyAddress(const std::string& ip) {
  unsigned char a[16];
  if (inet_pton(AF_INET, ip.c_str(), a) == 1) return classifyV4(a);
  std::string text = ip;
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // zone index
  if (inet_pton(AF_INET6, text.c_str(), a) != 1) return AddressClass::kInvalid;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  bool zeroPrefix = true;
  for (int i = 0; i < 12; ++i) zeroPrefix = zeroPrefix && a[i] == 0;
  // Has to come before the zeroPrefix test, which ::1 would also pass and so be reported as
  // private.
  if (std::equal(a, a + 16, kLoopback)) return AddressClass::kLoopback;
  if (std::equal(a, a + 12, kMapped)) return classifyV4(a + 12);
  if (zeroPrefix) return AddressClass::kPrivate;                             // unspecified and IPv4-compatible forms
  if ((a[0] & 0xFE) == 0xFC) return AddressClass::kPrivate;                  // unique local fc00::/7
  // The mask keeps the top two bits of the second byte, so fe80 up to febf match: 0xBF & 0xC0 is
  // 0x80.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::kPrivate;  // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return AddressClass::kPrivate;  // site-local fec0::/10
  if (a[0] == 0xFF) return AddressClass::kPrivate;                           // multicast
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return AddressClass::kPrivate;  // documentation
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) {
    return classifyV4(a + 12);  // NAT64 well-known prefix 64:ff9b::/96
  }
  return AddressClass::kPublic;
}

}  // namespace server
