/*
 * Orders two version strings by trimming them, splitting each at the dots into numbers, and
 * comparing those numbers from left to right until a pair differs.
 */
#include "version_compare.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace server {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::uint64_t> parts(std::string_view s) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t v = 0;
    for (char c : part) {
      // Reading ends at the first character that is not a digit, so "3-beta" counts as 3, and
      // "beta" or an empty part counts as 0.
      if (c < '0' || c > '9') break;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

bool versionOlderThan(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  if (a.empty() || b.empty()) return false;
  auto pa = parts(a), pb = parts(b);
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter list is padded with zeros: 1.2 against 1.2.1 compares 1 with 1, 2 with 2, then 0
    // with 1, so the first is older.
    std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace server
