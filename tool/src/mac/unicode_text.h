#pragma once
// Small Unicode helpers for comparing addresses and texts.

#include <string>
#include <string_view>

namespace qp {

// s without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trimUnicode(std::string_view s);
// Equal under simple case folding.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b);

}  // namespace qp
