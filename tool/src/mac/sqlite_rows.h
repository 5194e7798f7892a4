#pragma once
// The rows of `sqlite3 -json` output: an array of flat objects, one per row,
// each column a number, a text or null.
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qp {

// The rows read straight from the output as sqlite3 writes it for plain
// columns: texts without escapes, integers of up to 18 digits, null, true and
// false, each column named once. Anything else (an escape, a fraction, a
// nested value, invalid UTF-8, a repeated column) gives nullopt, and the
// output goes to the general reader, which decides every unusual case.
[[nodiscard]] std::optional<std::vector<Json>> readPlainRows(std::string_view out);

// The rows of the output: the plain reader's, else the general reader's. An
// output that is not an array of objects is an error; blank output has no rows.
[[nodiscard]] Result<std::vector<Json>> readSqliteRows(std::string_view out);

}  // namespace qp
