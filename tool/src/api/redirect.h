#pragma once
// Where a request goes after a redirect, and whether it goes at all. The
// client follows redirects itself so that these rules hold for every request:
// never from https down to http, never a request body to another origin, and
// the credential only to the origin it was made for.

#include <string>

#include "util/error.h"

namespace qp {

// One request as it is sent: where, how, and with what.
struct Hop {
  std::string url;
  std::string method;
  bool withBody = false;
};

// "scheme://host:port" with the scheme and host in lower case and the default
// port filled in; empty when the URL does not parse or is not http or https.
[[nodiscard]] std::string originOf(const std::string& url);

// The next hop after `status` with the absolute Location `target`. As clients
// do, 303 (and 301 or 302 after a POST) asks again with GET and no body; 307
// and 308 repeat the request as it was. Refused, with an error naming the
// target: another scheme than http or https, https to http, and a hop that
// would carry a body to another origin.
[[nodiscard]] Result<Hop> nextHop(const Hop& from, long status, const std::string& target);

}  // namespace qp
