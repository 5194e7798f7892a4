#pragma once
// Small Unicode helpers for comparing addresses and texts.

#include <string>
#include <string_view>

namespace qp {

// The next code point at i, advancing i; invalid UTF-8 gives U+FFFD for one byte.
[[nodiscard]] char32_t decodeCodePoint(std::string_view s, size_t& i);
// White space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, and the
// Unicode White_Space characters above U+00FF.
[[nodiscard]] bool isUnicodeSpace(char32_t c);
// s without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trimUnicode(std::string_view s);
// Equal under simple case folding.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b);

}  // namespace qp
