// sqlite3's JSON rows from chat.db as the reader meets them: any bytes, read
// the way the database reader reads them (an array of row objects), then
// scanned into messages. Texts come out as valid UTF-8 and dates inside the
// years the time formats can write.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mac/chatdb.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qp::ChatDB db;
  db.dateNS = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto doc = qp::parseJson(bytes);
  if (!doc || !doc->is_array()) return 0;
  std::vector<qp::Json> rows;
  for (const auto& row : *doc) {
    if (!row.is_object()) return 0;
    rows.push_back(row);
  }
  for (const auto& m : db.scan(rows)) {
    if (!qp::validUtf8(m.Text) || !qp::validUtf8(m.Handle)) std::abort();
    if (qp::iso(m.Date).size() != 24 || qp::iso(m.DateDelivered).size() != 24) std::abort();
    if (m.Date != qp::kZeroTime && db.fromAppleDate(db.toAppleDate(m.Date)) > m.Date) std::abort();
  }
  return 0;
}
