#include "mac/sqlite_rows.h"

#include "util/strings.h"

namespace qp {

Result<std::vector<Json>> readSqliteRows(std::string_view out) {
  if (trimView(out).empty()) return std::vector<Json>{};
  auto parsed = parseJson(out);
  if (!parsed) return unexpected(wrap("sqlite3 output", parsed.error()));
  if (!parsed->is_array()) return fail("sqlite3 output: not a JSON array of rows");
  std::vector<Json> rows;
  rows.reserve(parsed->size());
  for (auto& row : *parsed) {
    if (!row.is_object()) return fail("sqlite3 output: a row is not a JSON object");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qp
