#pragma once
// Query strings and path segments for the server's URLs.

#include <map>
#include <string>
#include <string_view>

namespace qp {

// Members sorted by key (the map's order), form-encoded: "a=1&b=x+y".
using Query = std::map<std::string, std::string>;
[[nodiscard]] std::string encodeQuery(const Query& query);

// Form encoding of one key or value: space as "+", unreserved bytes as they are.
[[nodiscard]] std::string queryEscape(std::string_view s);

// One path segment: "/", ";", ",", "?" and everything outside the unreserved
// and sub-delimiter sets percent-encoded, so an id can never add a path level.
[[nodiscard]] std::string escapePathSegment(std::string_view s);

}  // namespace qp
