#pragma once
// Unicode simple case folding from a built-in table, so that comparing names
// without regard to case needs no locale (macOS 13 and 14 have no C.UTF-8).

#include <cstdint>
#include <span>

namespace qp {

// The code point c folds to under Unicode's simple case folding; c itself when
// it has no folding (or is not a code point).
[[nodiscard]] char32_t simpleCaseFold(char32_t c);

// Code points first, first + step, ... up to last fold to themselves + delta.
struct CaseFoldRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t step;
};

// The generated table (case_fold_table.cpp), sorted by first, runs disjoint.
[[nodiscard]] std::span<const CaseFoldRun> caseFoldRuns();

}  // namespace qp
