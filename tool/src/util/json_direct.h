#pragma once
// JSON read straight into a document, without the library's lexer, which
// copies every character through a token buffer one at a time: most of what
// reading an answer of the server or of sqlite3 used to cost.
#include <cstddef>
#include <optional>
#include <string_view>

#include "util/json.h"

namespace qp {

// The document of valid UTF-8 text in the forms this system's peers write:
// objects, arrays, strings with the standard escapes, integers of up to 18
// digits, true, false and null, nested at most `maxDepth` deep. Anything else
// (a fraction or exponent, a longer integer, a raw control character, a lone
// surrogate, a key repeated in one object, a syntax error) gives nullopt,
// and the text goes to the library's reader, which decides every unusual case.
// What it reads is exactly what the library's reader gives.
[[nodiscard]] std::optional<Json> readPlainJson(std::string_view text, std::size_t maxDepth);

}  // namespace qp
