// sqlite3's JSON rows from chat.db as the reader meets them: any bytes, read
// the way the database reader reads them (an array of row objects), then
// scanned into messages. Texts come out as valid UTF-8 and dates inside the
// years the time formats can write. The direct JSON reader reads nothing the
// library's reader would read differently.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mac/chatdb.h"
#include "mac/sqlite_rows.h"
#include "util/json_direct.h"
#include "util/utf8.h"

namespace {

// The value with every number's kind, which equality alone does not tell.
std::string typed(const qp::Json& v) {
  std::string out(1, static_cast<char>('a' + static_cast<int>(v.type())));
  if (v.is_structured()) {
    for (const auto& [k, m] : v.items()) out += k + "=" + typed(m) + ";";
  } else {
    out += qp::dumpCompact(v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qp::ChatDB db;
  db.dateNS = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (qp::validUtf8(bytes)) {
    if (auto direct = qp::readPlainJson(bytes, 256)) {
      auto library = qp::parseJsonWithLibrary(bytes);
      if (!library || typed(*direct) != typed(*library)) std::abort();
    }
  }
  auto rows = qp::readSqliteRows(bytes);
  if (!rows) return 0;
  for (const auto& m : db.scan(*rows)) {
    if (!qp::validUtf8(m.Text) || !qp::validUtf8(m.Handle)) std::abort();
    if (qp::iso(m.Date).size() != 24 || qp::iso(m.DateDelivered).size() != 24) std::abort();
    if (m.Date != qp::kZeroTime && db.fromAppleDate(db.toAppleDate(m.Date)) > m.Date) std::abort();
  }
  return 0;
}
