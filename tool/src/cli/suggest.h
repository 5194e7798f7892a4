#pragma once
// "Did you mean": the known name closest to a mistyped one.

#include <string>
#include <string_view>
#include <vector>

namespace qp {

// The name with the smallest edit distance (insert, delete, replace, swap of
// two neighbours) to word, when that distance is at most 2 and smaller than
// the word's length; the first such name on a tie; empty when none is close.
[[nodiscard]] std::string closestName(std::string_view word, const std::vector<std::string>& names);

}  // namespace qp
