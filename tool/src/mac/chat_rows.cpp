#include <charconv>
#include <cmath>
#include <limits>

#include "mac/chatdb.h"

namespace qp {
namespace {

int64_t truncateDouble(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

int64_t rowInt(const Json& row, std::string_view label) {
  const Json* v = jsonMember(row, label);
  if (v == nullptr) return 0;
  // Unsigned first: is_number_integer holds for unsigned numbers too, and
  // one above the int64 range must saturate, not wrap.
  if (v->is_number_unsigned()) {
    // Beyond int64: the value as a float, truncated (saturates).
    auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) return truncateDouble(v->get<double>());
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    int64_t n = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (!s.empty() && *b == '+' && s.size() > 1 && s[1] != '-') ++b;
    auto [p, ec] = std::from_chars(b, e, n);
    if (ec != std::errc() || p != e || b == e) return 0;
    return n;
  }
  return 0;
}

std::string rowText(const Json& row, std::string_view label) {
  const Json* v = jsonMember(row, label);
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_float()) return v->dump();
  return {};
}

}  // namespace qp
