#include <fmt/format.h>

#include <algorithm>

#include "mac/chatdb.h"
#include "mac/message_body.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace qp {
namespace {

// Every message query joins the same tables; a message in several chats
// gives several joined rows, folded again by GROUP BY m.ROWID.
constexpr const char* kFromPart =
    "\nFROM message m"
    "\nLEFT JOIN handle h ON h.ROWID = m.handle_id"
    "\nLEFT JOIN chat_message_join cmj ON cmj.message_id = m.ROWID"
    "\nLEFT JOIN chat c ON c.ROWID = cmj.chat_id";

Result<std::vector<ChatMessage>> runMessages(const ChatDB& db, const std::string& sql, bool* overCap = nullptr) {
  auto rows = db.query(sql, overCap);
  if (!rows) return unexpected(rows.error());
  return db.scan(*rows);
}

// Runs a query of at most `limit` rows, halving the limit while the answer
// overflows the tool's output, so a run of huge messages slows the reading
// down to one row at a time but never stops it.
template <typename MakeSQL>
Result<std::vector<ChatMessage>> firstRows(const ChatDB& db, int limit, MakeSQL makeSQL) {
  for (;;) {
    bool overCap = false;
    auto got = runMessages(db, makeSQL(limit), &overCap);
    if (got || !overCap || limit <= 1) return got;
    limit /= 2;
  }
}

}  // namespace

std::string ChatDB::selectList() const {
  auto opt = [&](const char* column, const char* fallback) -> std::string {
    return cols.contains(column) ? std::string("m.") + column : std::string(fallback);
  };
  // The text is read as bytes, at most kMaxTextBytes and up to three more, so
  // that a character running over the bound arrives whole and the cut (in
  // scan) lands on its boundary; the body is read up to kMaxBodyBytes.
  std::vector<std::string> items{
      "m.ROWID AS rowid",
      "COALESCE(" + opt("guid", "''") + ",'') AS guid",
      fmt::format("CAST(substr(CAST(m.text AS BLOB),1,{}) AS TEXT) AS text", kMaxTextBytes + 3),
      (cols.contains("attributedbody") ? fmt::format("hex(substr(m.attributedBody,1,{}))", kMaxBodyBytes)
                                       : std::string("NULL")) +
          " AS body",
      "COALESCE(" + opt("service", "''") + ",'') AS service",
      "COALESCE(m.date,0) AS date",
      "COALESCE(m.is_from_me,0) AS from_me",
      "COALESCE(" + opt("error", "0") + ",0) AS error",
      "COALESCE(" + opt("is_sent", "0") + ",0) AS is_sent",
      "COALESCE(" + opt("is_delivered", "0") + ",0) AS is_delivered",
      "COALESCE(" + opt("date_delivered", "0") + ",0) AS date_delivered",
      "COALESCE(" + opt("item_type", "0") + ",0) AS item_type",
      "COALESCE(" + opt("associated_message_type", "0") + ",0) AS assoc",
      "COALESCE(" + opt("cache_has_attachments", "0") + ",0) AS att",
      "COALESCE(MAX(h.id), MAX(c.chat_identifier), '') AS handle",
      (chatCol.contains("style") ? std::string("COALESCE(MAX(c.style),0)") : std::string("0")) + " AS style",
  };
  return join(items, ", ");
}

std::vector<ChatMessage> ChatDB::scan(const std::vector<Json>& rows) const {
  static const Json kNull;
  std::vector<ChatMessage> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ChatMessage m;
    m.RowID = rowInt(row, "rowid");
    m.GUID = rowText(row, "guid");
    const Json* text = jsonMember(row, "text");
    std::string body = rowText(row, "body");
    m.Text = messageBody(text != nullptr ? *text : kNull, body, body.size() >= 2 * kMaxBodyBytes);
    if (m.Text.size() > kMaxTextBytes) {
      m.Text.resize(cutUtf8(m.Text, kMaxTextBytes).size());
      m.TextCut = true;
    }
    m.Service = rowText(row, "service");
    m.Handle = rowText(row, "handle");
    m.Date = fromAppleDate(rowInt(row, "date"));
    m.FromMe = rowInt(row, "from_me") == 1;
    m.Error = rowInt(row, "error");
    m.IsSent = rowInt(row, "is_sent") == 1;
    m.IsDelivered = rowInt(row, "is_delivered") == 1;
    m.DateDelivered = fromAppleDate(rowInt(row, "date_delivered"));
    m.ItemType = rowInt(row, "item_type");
    m.AssocType = rowInt(row, "assoc");
    m.HasAttachments = rowInt(row, "att") == 1;
    m.GroupChat = rowInt(row, "style") == 43;
    out.push_back(std::move(m));
  }
  return out;
}

Result<int64_t> ChatDB::maxRowID() const {
  auto rows = query("SELECT COALESCE(MAX(ROWID),0) AS n FROM message;");
  if (!rows) return unexpected(rows.error());
  return rows->empty() ? 0 : rowInt(rows->front(), "n");
}

Result<std::vector<ChatMessage>> ChatDB::incoming(int64_t after, int limit) const {
  return firstRows(*this, limit, [&](int n) {
    return fmt::format(
        "SELECT {} {} WHERE m.ROWID > {} AND m.is_from_me = 0 GROUP BY m.ROWID ORDER "
        "BY m.ROWID ASC LIMIT {};",
        selectList(), kFromPart, after, n);
  });
}

Result<std::vector<ChatMessage>> ChatDB::outgoingSince(SysTime since, int limit) const {
  return firstRows(*this, limit, [&](int n) {
    return fmt::format(
        "SELECT {} {} WHERE m.is_from_me = 1 AND m.date >= {} GROUP BY m.ROWID ORDER "
        "BY m.ROWID ASC LIMIT {};",
        selectList(), kFromPart, toAppleDate(since), n);
  });
}

Result<std::vector<ChatMessage>> ChatDB::byRowIDs(const std::vector<int64_t>& ids) const {
  if (ids.empty()) return std::vector<ChatMessage>{};
  std::string list;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ",";
    list += std::to_string(ids[i]);
  }
  bool overCap = false;
  auto got = runMessages(*this,
                         fmt::format("SELECT {} {} WHERE m.ROWID IN ({}) GROUP BY m.ROWID ORDER BY m.ROWID ASC;",
                                     selectList(), kFromPart, list),
                         &overCap);
  if (got || !overCap || ids.size() < 2) return got;
  // Row ids are unique: sorting puts the parts back in ascending order.
  auto half = static_cast<std::ptrdiff_t>(ids.size() / 2);
  auto first = byRowIDs(std::vector<int64_t>(ids.begin(), ids.begin() + half));
  if (!first) return first;
  auto second = byRowIDs(std::vector<int64_t>(ids.begin() + half, ids.end()));
  if (!second) return second;
  std::vector<ChatMessage> all = std::move(*first);
  for (auto& m : *second) all.push_back(std::move(m));
  std::sort(all.begin(), all.end(), [](const ChatMessage& a, const ChatMessage& b) { return a.RowID < b.RowID; });
  return all;
}

Result<int64_t> ChatDB::countSince(std::string_view service, SysTime since) const {
  // Only known words reach the SQL text.
  if (service != "iMessage" && service != "SMS" && service != "RCS") {
    return fail(fmt::format("unknown service {}", quote(service)));
  }
  if (!cols.contains("service")) return 0;
  auto rows = query(fmt::format("SELECT COUNT(*) AS n FROM message m WHERE m.service = '{}' AND m.date >= {};", service,
                                toAppleDate(since)));
  if (!rows) return unexpected(rows.error());
  return rows->empty() ? 0 : rowInt(rows->front(), "n");
}

}  // namespace qp
