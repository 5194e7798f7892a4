#pragma once
// Which destination addresses a webhook may reach. Private, loopback, link-local and
// other non-public ranges are refused unless the admin allows them; the check runs on
// the address a connection actually reached, so a changed DNS answer cannot get past it.

#include <string>

namespace server {

enum class AddressClass {
  kPublic,
  kLoopback,  // 127.0.0.0/8, ::1
  kPrivate,   // every other range that is not the public internet
  kInvalid,   // not a numeric IPv4 or IPv6 address
};

// Classifies a numeric address as libcurl reports it ("10.0.0.1", "::ffff:127.0.0.1").
AddressClass classifyAddress(const std::string& ip);

}  // namespace server
