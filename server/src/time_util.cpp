/*
 * Thin wrappers over the qp time helpers that turn clock readings and RFC 3339 text into plain
 * integers and back; unparseable text yields an empty optional.
 */
#include "time_util.h"

#include "util/timefmt.h"

namespace server {

std::int64_t nowMs() { return qp::nowTime().time_since_epoch().count(); }

std::string isoFromMs(std::int64_t ms) { return qp::iso(qp::SysTime(std::chrono::milliseconds(ms))); }

std::string isoNow() { return qp::iso(qp::nowTime()); }

std::optional<std::int64_t> parseIsoMs(std::string_view text) {
  auto t = qp::parseRFC3339(text);
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

}  // namespace server
