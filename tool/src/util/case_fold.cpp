#include "util/case_fold.h"

#include <algorithm>

namespace qp {

char32_t simpleCaseFold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  auto runs = caseFoldRuns();
  // The last run starting at or before c is the only one that can hold it.
  auto it = std::upper_bound(runs.begin(), runs.end(), c, [](char32_t v, const CaseFoldRun& r) { return v < r.first; });
  if (it == runs.begin()) return c;
  const CaseFoldRun& r = *std::prev(it);
  if (c > r.last || (c - r.first) % r.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

}  // namespace qp
