#pragma once
// The rows of `sqlite3 -json` output: an array of flat objects, one per row,
// each column a number, a text or null.
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace qp {

// The rows of the output. An output that is not an array of objects is an
// error; blank output has no rows.
[[nodiscard]] Result<std::vector<Json>> readSqliteRows(std::string_view out);

}  // namespace qp
