#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qp {

// Copies text, replacing every invalid UTF-8 sequence with U+FFFD the way a
// lenient decoder does (one replacement per maximal invalid subpart).
[[nodiscard]] std::string sanitizeUtf8(std::string_view text);
[[nodiscard]] bool validUtf8(std::string_view text);
// The 0-based offset of the first byte that does not begin a valid character; none when all is valid.
[[nodiscard]] std::optional<size_t> firstInvalidUtf8(std::string_view text);
// The longest prefix of at most maxBytes that does not split a character.
[[nodiscard]] std::string_view cutUtf8(std::string_view text, size_t maxBytes);
// The next code point at i, advancing i; invalid UTF-8 gives U+FFFD for one byte.
[[nodiscard]] char32_t decodeCodePoint(std::string_view s, size_t& i);
// Appends the UTF-8 form of a code point (U+10FFFF at most, not a surrogate).
void appendUtf8(std::string& out, char32_t cp);

// White space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, and the
// Unicode White_Space characters above U+00FF.
[[nodiscard]] bool isUnicodeSpace(char32_t c);

}  // namespace qp
