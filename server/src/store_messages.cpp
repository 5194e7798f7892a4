// Texts: queueing, listing, inbound texts, and the release of scheduled or stalled texts.
#include <algorithm>
#include <cctype>
#include <set>

#include "secrets.h"
#include "store.h"
#include "store_columns.h"
#include "time_util.h"

namespace server {
namespace {

constexpr std::int64_t kMaxRecipients = 100;
constexpr std::size_t kMaxTextChars = 1600;
// 30 * 86400 * 1000 = 2592000000 ms does not fit a signed 32-bit int, so the LL keeps the product
// in 64 bits.
constexpr std::int64_t kMaxScheduleAheadMs = 30LL * 24 * 3600 * 1000;

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives code points: "é"
// is C3 A9 and counts as 1.
std::size_t utf8Chars(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The form used to match a contact filter: digits with an optional leading "+" for
// numbers, lower case for e-mail addresses, so "+1 (555) 123-4567" finds "+15551234567".
std::string contactKey(const std::string& raw) {
  std::string s = trim(raw);
  std::string out;
  if (s.find('@') != std::string::npos) {
    for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
  }
  for (char c : s)
    if ((c >= '0' && c <= '9') || (c == '+' && out.empty())) out.push_back(c);
  return out;
}

bool plausibleAddress(const std::string& s) {
  if (s.empty() || s.size() > 100) return false;
  auto at = s.find('@');
  if (at != std::string::npos)
    return at > 0 && s.find('.', at) != std::string::npos && s.find(' ') == std::string::npos;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '+' && i == 0)
      continue;
    else if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '.')
      continue;
    else
      return false;
  }
  return digits >= 3 && digits <= 15;
}

// A blank value counts as absent, so "status=" adds no filter to a query instead of matching an
// empty status.
std::optional<std::string> firstParam(const std::multimap<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  if (it == q.end()) return std::nullopt;
  std::string v = trim(it->second);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Queues texts in one transaction and, when an idempotency key comes along, stores the reply under
// that key in the same transaction. Texts and key therefore commit together: a retry either finds
// the recorded reply or queues afresh.
Outcome<WithWakes> Store::send(const Caller& caller, const Json& body, const std::optional<IdempotentRequest>& idem) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  if (idem) {
    // Purging first means a key whose age has reached kIdempotencyKeyMs is no longer found below
    // and can be used again. Only the caller's own account is cleaned.
    auto purge = db_.prepare("DELETE FROM idempotency_keys WHERE account_id = ? AND created_at <= ?");
    purge.bind(caller.accountId).bind(now - kIdempotencyKeyMs);
    if (!purge.run()) return apiError(500, "internal", purge.error());
    auto seen = db_.prepare("SELECT body_hash, status, reply FROM idempotency_keys WHERE account_id = ? AND key = ?");
    seen.bind(caller.accountId).bind(idem->key);
    if (seen.step()) {
      if (seen.text(0) != idem->bodyHash)
        return apiError(422, "idempotency_key_reused",
                        "This Idempotency-Key was used for a different request. Use a new key for a new text.");
      // A replay returns the recorded status and reply and fills in no wake topics, so no text is
      // queued twice and no second wake is asked for.
      WithWakes first;
      first.status = static_cast<int>(seen.integer(1));
      first.reply = parseJsonLenient(seen.text(2)).value_or(Json::object());
      return first;
    }
  }
  auto out = queueLocked(caller, body, now);
  // A rejected request records no key, so it can be corrected and sent again under the same one.
  if (!out) return out;
  if (idem) {
    auto claim = db_.prepare(
        "INSERT INTO idempotency_keys (account_id, key, body_hash, status, reply, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    claim.bind(caller.accountId)
        .bind(idem->key)
        .bind(idem->bodyHash)
        .bind(out->status)
        .bind(dumpJson(out->reply))
        .bind(now);
    if (!claim.run()) return apiError(500, "internal", claim.error());
  }
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return out;
}

// Claims an account and key pair in memory and returns false while the pair is already claimed. It
// uses runningMu_, not mu_, so it does not wait for a send in progress. Each true result needs an
// endIdempotent, or the pair stays claimed.
bool Store::beginIdempotent(std::int64_t accountId, const std::string& key) {
  std::lock_guard lock(runningMu_);
  return running_.emplace(accountId, key).second;
}

void Store::endIdempotent(std::int64_t accountId, const std::string& key) {
  std::lock_guard lock(runningMu_);
  running_.erase({accountId, key});
}

// Checks the whole request before the first INSERT, then writes one row per recipient, all sharing
// a batch id. send calls it with mu_ held and a transaction open, because a later INSERT can fail
// after earlier ones succeeded. Repeated recipients are not merged; each gets its own text.
Outcome<WithWakes> Store::queueLocked(const Caller& caller, const Json& body, std::int64_t now) {
  if (!body.is_object()) return badRequest("The body must be a JSON object.");
  std::vector<std::string> to;
  if (auto it = body.find("to"); it != body.end()) {
    if (it->is_string())
      to.push_back(it->get<std::string>());
    else if (it->is_array())
      for (auto& v : *it) {
        if (!v.is_string()) return badRequest("\"to\" is a list of phone numbers.");
        to.push_back(v.get<std::string>());
      }
  }
  // Blank entries are dropped before counting, so they neither fail the request nor use up the
  // limit of 100.
  std::vector<std::string> recipients;
  for (auto& r : to)
    if (!trim(r).empty()) recipients.push_back(trim(r));
  if (recipients.empty()) return apiError(400, "missing_recipient", "Add at least one recipient in \"to\".");
  if (static_cast<std::int64_t>(recipients.size()) > kMaxRecipients)
    return apiError(400, "too_many_recipients", "At most 100 recipients per request.");
  for (auto& r : recipients)
    if (!plausibleAddress(r))
      return apiError(400, "invalid_number", "\"" + r + "\" is not a phone number. Use E.164 like +15551234567.");
  std::string text = jsonString(body, "text");
  // Trimming serves only the emptiness test; the text is stored with its outer whitespace.
  if (trim(text).empty()) return apiError(400, "missing_text", "Add the message in \"text\".");
  if (utf8Chars(text) > kMaxTextChars) return apiError(400, "text_too_long", "A text has at most 1600 characters.");

  std::optional<std::string> deviceId;
  if (std::string d = trim(jsonString(body, "deviceId")); !d.empty()) {
    auto st = db_.prepare("SELECT 1 FROM devices WHERE id = ? AND account_id = ? AND removed_at IS NULL");
    st.bind(d).bind(caller.accountId);
    if (!st.step()) return apiError(400, "unknown_device", "No device with id " + d + " on this account.");
    deviceId = d;
  } else {
    // Stays empty when the account has no default. The row then gets a NULL device_id, which the
    // queue count in kDeviceCols and releaseDueLocked assign to whichever device is the default at
    // that time.
    deviceId = defaultDeviceId(caller.accountId);
  }
  std::optional<std::int64_t> scheduledAt;
  if (auto it = body.find("scheduledAt"); it != body.end() && !it->is_null()) {
    auto when = it->is_string() ? parseIsoMs(trim(it->get<std::string>())) : std::nullopt;
    if (!when) return badRequest("\"scheduledAt\" is not a time. Use RFC 3339 like 2026-10-28T09:00:00Z.");
    if (*when - now > kMaxScheduleAheadMs)
      return apiError(400, "schedule_too_far", "Texts can be scheduled up to 30 days ahead.");
    scheduledAt = *when;
  }
  // A time at or before now queues the text at once, though scheduled_at is still stored.
  const bool later = scheduledAt && *scheduledAt > now;
  std::string batchId = randomId("bat_", 16);
  Json messages = Json::array();
  for (auto& r : recipients) {
    std::string id = randomId("msg_", 20);
    auto ins = db_.prepare(
        "INSERT INTO messages (id, account_id, direction, contact, contact_key, text, status, device_id, batch_id, "
        "source, created_at, scheduled_at) VALUES (?, ?, 'outbound', ?, ?, ?, ?, ?, ?, 'api', ?, ?)");
    ins.bind(id)
        .bind(caller.accountId)
        .bind(r)
        .bind(contactKey(r))
        .bind(text)
        .bind(later ? "scheduled" : "queued")
        .bind(deviceId)
        .bind(batchId)
        .bind(now)
        .bind(scheduledAt);
    if (!ins.run()) return apiError(500, "internal", ins.error());
    Json m = messageById(id);
    emitLocked(caller.accountId, "message.queued", m, now);
    messages.push_back(std::move(m));
  }
  WithWakes out;
  out.reply["batchId"] = batchId;
  out.reply["messages"] = messages;
  // Scheduled texts ask for no wake here; releaseDueLocked collects the topic when they come due.
  if (!later && deviceId) {
    auto st = db_.prepare("SELECT topic FROM devices WHERE id = ?");
    st.bind(*deviceId);
    if (st.step()) out.wakeTopics.push_back(st.text(0));
  }
  return out;
}

// Lists an account's texts newest first, one page at a time. Clauses join the SQL as filters
// appear and their values are kept aside, since the statement can be prepared only once its text
// is complete.
Outcome<Json> Store::listMessages(const Caller& caller, const std::multimap<std::string, std::string>& q) {
  std::lock_guard lock(mu_);
  std::int64_t limit = 20;
  if (auto l = firstParam(q, "limit")) {
    // At most four digits keep stoll from overflowing, and firstParam never returns an empty
    // string, so there is something to parse. "0100" passes as 100.
    if (l->size() > 4 || !std::all_of(l->begin(), l->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return badRequest("limit is 1 to 100.");
    limit = std::stoll(*l);
    if (limit < 1 || limit > 100) return badRequest("limit is 1 to 100.");
  }
  std::string sql = std::string("SELECT ") + kMessageCols + ", m.seq FROM messages m WHERE m.account_id = ?";
  std::vector<std::string> texts;
  std::vector<std::int64_t> ints;
  // Bind order is kept as a list of (is_int, index).
  std::vector<std::pair<bool, std::size_t>> order;
  auto addText = [&](const std::string& clause, const std::string& v) {
    sql += clause;
    texts.push_back(v);
    order.emplace_back(false, texts.size() - 1);
  };
  auto addInt = [&](const std::string& clause, std::int64_t v) {
    sql += clause;
    ints.push_back(v);
    order.emplace_back(true, ints.size() - 1);
  };
  if (auto c = firstParam(q, "contact")) addText(" AND m.contact_key = ?", contactKey(*c));
  if (auto d = firstParam(q, "direction")) {
    if (*d != "inbound" && *d != "outbound") return badRequest("direction is inbound or outbound.");
    addText(" AND m.direction = ?", *d);
  }
  if (auto s = firstParam(q, "status")) addText(" AND m.status = ?", *s);
  if (auto d = firstParam(q, "deviceId")) addText(" AND m.device_id = ?", *d);
  if (auto s = firstParam(q, "since")) {
    auto when = parseIsoMs(*s);
    if (!when) return badRequest("since is not a time. Use RFC 3339 like 2026-10-28T09:00:00Z.");
    addInt(" AND m.created_at >= ?", *when);
  }
  if (auto c = firstParam(q, "cursor")) {
    long long created = 0, seq = 0;
    char tail = 0;
    // The extra %c catches trailing characters: "cur_5000_7" converts two fields and passes, while
    // "cur_5000_7x" converts three and is refused.
    if (std::sscanf(c->c_str(), "cur_%lld_%lld%c", &created, &seq, &tail) != 2)
      return apiError(400, "invalid_cursor", "That cursor is not valid.");
    // Continues strictly after the last row shown. For cur_5000_7 that means rows created before
    // 5000, plus those created at 5000 with a seq below 7, so texts sharing a millisecond are
    // neither skipped nor repeated.
    sql += " AND (m.created_at < ? OR (m.created_at = ? AND m.seq < ?))";
    for (std::int64_t v :
         {static_cast<std::int64_t>(created), static_cast<std::int64_t>(created), static_cast<std::int64_t>(seq)}) {
      ints.push_back(v);
      order.emplace_back(true, ints.size() - 1);
    }
  }
  sql += " ORDER BY m.created_at DESC, m.seq DESC LIMIT ?";
  auto st = db_.prepare(sql.c_str());
  st.bind(caller.accountId);
  for (auto [isInt, idx] : order) {
    if (isInt)
      st.bind(ints[idx]);
    else
      st.bind(texts[idx]);
  }
  // One row beyond the page is fetched only to learn whether more exist: with limit 20, a 21st row
  // sets more and is not listed.
  st.bind(limit + 1);
  Json list = Json::array();
  std::string lastCursor;
  bool more = false;
  while (st.step()) {
    if (static_cast<std::int64_t>(list.size()) == limit) {
      more = true;
      break;
    }
    list.push_back(messageJson(st));
    // Column 11 is created_at in kMessageCols; 17 is m.seq, appended after the list's own
    // positions 0 to 16.
    lastCursor = "cur_" + std::to_string(st.integer(11)) + "_" + std::to_string(st.integer(17));
  }
  if (!st.ok()) return apiError(500, "internal", st.error());
  Json reply;
  reply["messages"] = list;
  reply["nextCursor"] = more ? Json(lastCursor) : Json(nullptr);
  return reply;
}

Outcome<Json> Store::getMessage(const Caller& caller, const std::string& id) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      (std::string("SELECT ") + kMessageCols + " FROM messages m WHERE m.id = ? AND m.account_id = ?").c_str());
  st.bind(id).bind(caller.accountId);
  if (!st.step()) return notFound("No text with id " + id + ".");
  return Json{{"message", messageJson(st)}};
}

Outcome<Json> Store::adminMessages(const std::multimap<std::string, std::string>& q) {
  std::lock_guard lock(mu_);
  std::string sql = std::string("SELECT ") + kMessageCols + ", m.account_id FROM messages m";
  auto acc = firstParam(q, "accountId");
  if (acc) sql += " WHERE m.account_id = ?";
  sql += " ORDER BY m.seq";
  auto st = db_.prepare(sql.c_str());
  if (acc) st.bind(static_cast<std::int64_t>(std::atoll(acc->c_str())));
  std::vector<Json> rows;
  while (st.step()) {
    Json m = messageJson(st);
    // Here position 17 holds m.account_id, not the seq that listMessages appends there.
    m["accountId"] = st.integer(17);
    rows.push_back(std::move(m));
  }
  Json list = Json::array();
  for (auto& m : rows) {
    std::string id = m["id"];
    m["handOuts"] = handOutsOf(id);
    m["results"] = resultsOf(id);
    list.push_back(std::move(m));
  }
  return Json{{"messages", list}};
}

Outcome<Json> Store::adminMessage(const std::string& id) {
  std::lock_guard lock(mu_);
  Json m = messageById(id);
  if (m.is_null()) return notFound("No text with id " + id + ".");
  m["handOuts"] = handOutsOf(id);
  m["results"] = resultsOf(id);
  return Json{{"message", m}};
}

// Stores a received text, or returns the stored one when the same device already delivered the
// same localId; inserted tells the two apart. Without both a device and a localId nothing is
// compared, so repeats become new rows. Returns null when the INSERT fails, which callers must
// check. adminInbound calls it with mu_ held and a transaction open.
Json Store::insertInbound(std::int64_t accountId, const std::optional<std::string>& deviceId, const std::string& from,
                          const std::string& text, std::int64_t receivedAt, const std::optional<std::string>& localId,
                          bool& inserted) {
  inserted = false;
  if (localId && deviceId) {
    auto dup = db_.prepare("SELECT id FROM messages WHERE device_id = ? AND local_id = ?");
    dup.bind(*deviceId).bind(*localId);
    if (dup.step()) return messageById(dup.text(0));
  }
  std::string id = randomId("msg_", 20);
  auto ins = db_.prepare(
      "INSERT INTO messages (id, account_id, direction, contact, contact_key, text, status, device_id, source, "
      "created_at, received_at, local_id) VALUES (?, ?, 'inbound', ?, ?, ?, 'received', ?, 'relay', ?, ?, ?)");
  // created_at takes receivedAt too, so a text that arrives late is listed at the time it was
  // received.
  ins.bind(id)
      .bind(accountId)
      .bind(from)
      .bind(contactKey(from))
      .bind(text)
      .bind(deviceId)
      .bind(receivedAt)
      .bind(receivedAt)
      .bind(localId);
  if (!ins.run()) return nullptr;
  inserted = true;
  Json m = messageById(id);
  emitLocked(accountId, "message.received", m, nowMs());
  return m;
}

// The account comes from the device if one is given, else from accountId, else it is the one with
// the highest id. The sender and the time are checked before the transaction opens.
Outcome<Json> Store::adminInbound(const Json& body) {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowMs();
  std::optional<std::string> deviceId;
  std::int64_t accountId = 0;
  if (std::string d = jsonString(body, "deviceId"); !d.empty()) {
    auto st = db_.prepare("SELECT account_id FROM devices WHERE id = ?");
    st.bind(d);
    if (!st.step()) return notFound("No device " + d + ".");
    accountId = st.integer(0);
    deviceId = d;
  } else if (auto acc = jsonInt(body, "accountId")) {
    accountId = *acc;
  } else {
    auto st = db_.prepare("SELECT id FROM accounts ORDER BY id DESC LIMIT 1");
    if (!st.step()) return badRequest("Create an account first.");
    accountId = st.integer(0);
  }
  std::string from = trim(jsonString(body, "from"));
  if (from.empty()) return badRequest("\"from\" is required.");
  std::int64_t at = now;
  if (std::string t = jsonString(body, "receivedAt"); !t.empty()) {
    auto parsed = parseIsoMs(t);
    if (!parsed) return badRequest("\"receivedAt\" is not a time.");
    at = *parsed;
  }
  std::optional<std::string> localId;
  if (std::string l = jsonString(body, "localId"); !l.empty()) localId = l;
  bool inserted = false;
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  Json m = insertInbound(accountId, deviceId, from, jsonString(body, "text"), at, localId, inserted);
  if (m.is_null()) return apiError(500, "internal", "could not store the text");
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return Json{{"message", m}, {"inserted", inserted}};
}

// Feeds the given status through applyResult, acting as the text's own device, or as "admin" when
// it has none.
Outcome<Json> Store::adminSetStatus(const std::string& id, const Json& body) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare("SELECT account_id, device_id FROM messages WHERE id = ?");
  st.bind(id);
  if (!st.step()) return notFound("No text with id " + id + ".");
  DeviceAuth who{st.optText(1).value_or("admin"), st.integer(0)};
  Json result = body;
  // Overwrites any id in the body, so the result names the text that was looked up above.
  result["id"] = id;
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  if (!applyResult(who, result, nowMs())) return badRequest("status is sent, delivered or failed.");
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  return Json{{"message", messageById(id)}};
}

// Puts handed-out texts back in the queue and returns the topics to wake. Finding nothing is not
// an error; the reply then counts 0.
Outcome<WithWakes> Store::adminRequeue(const Json& body) {
  std::lock_guard lock(mu_);
  std::string id = jsonString(body, "id");
  std::string deviceId = jsonString(body, "deviceId");
  std::string sql = "SELECT m.id, m.account_id, m.device_id FROM messages m WHERE (m.status = 'dispatched'";
  // A scheduled text is released early only when named by id; a broad requeue touches dispatched
  // ones only.
  if (!id.empty()) sql += " OR m.status = 'scheduled'";
  sql += ")";
  if (!id.empty()) sql += " AND m.id = ?";
  if (!deviceId.empty()) sql += " AND m.device_id = ?";
  auto st = db_.prepare(sql.c_str());
  if (!id.empty()) st.bind(id);
  if (!deviceId.empty()) st.bind(deviceId);
  std::vector<std::tuple<std::string, std::int64_t, std::optional<std::string>>> rows;
  while (st.step()) rows.emplace_back(st.text(0), st.integer(1), st.optText(2));
  std::set<std::string> topics;
  for (auto& [mid, acc, dev] : rows) {
    auto up = db_.prepare("UPDATE messages SET status = 'queued', handed_out_at = NULL WHERE id = ?");
    up.bind(mid);
    if (!up.run()) return apiError(500, "internal", up.error());
    // A text without a device wakes the current default. The query below leaves out removed
    // devices, and the set keeps each topic once.
    auto devId = dev ? dev : defaultDeviceId(acc);
    if (devId) {
      auto t = db_.prepare("SELECT topic FROM devices WHERE id = ? AND removed_at IS NULL");
      t.bind(*devId);
      if (t.step()) topics.insert(t.text(0));
    }
  }
  WithWakes out;
  out.reply = Json{{"requeued", static_cast<std::int64_t>(rows.size())}};
  out.wakeTopics.assign(topics.begin(), topics.end());
  return out;
}

// Moves due scheduled texts, and dispatched ones whose lease ran out, back to 'queued' and returns
// each topic to wake once. It takes no lock; releaseDue is the entry that locks mu_ first.
std::vector<std::string> Store::releaseDueLocked(std::int64_t now) {
  std::set<std::string> topics;
  // Finds the devices behind the matching texts: the assigned one, or the default for a NULL
  // device_id. The where clause must contain exactly one placeholder, for param.
  auto collect = [&](const char* where, std::int64_t param) {
    auto st =
        db_.prepare((std::string("SELECT DISTINCT d.topic FROM messages m JOIN devices d ON d.removed_at IS NULL AND "
                                 "d.account_id = m.account_id AND (d.id = m.device_id OR (m.device_id IS NULL AND "
                                 "d.is_default = 1)) WHERE ") +
                     where)
                        .c_str());
    st.bind(param);
    while (st.step()) topics.insert(st.text(0));
  };
  // collect must run before the UPDATE, which changes the very status it filters on; the other way
  // round these texts would yield no topic.
  collect("m.status = 'scheduled' AND m.scheduled_at <= ?", now);
  auto due = db_.prepare("UPDATE messages SET status = 'queued' WHERE status = 'scheduled' AND scheduled_at <= ?");
  due.bind(now);
  due.run();
  // A lease of 0 or less turns this off, so dispatched texts stay as they are. With 60 seconds and
  // now = 100000 the cutoff is 40000, and a text handed out at 40000 or earlier is queued again.
  if (opts_.leaseSeconds > 0) {
    const std::int64_t cutoff = now - opts_.leaseSeconds * 1000;
    collect("m.status = 'dispatched' AND m.handed_out_at <= ?", cutoff);
    auto expired = db_.prepare(
        "UPDATE messages SET status = 'queued', handed_out_at = NULL WHERE status = 'dispatched' AND handed_out_at <= "
        "?");
    expired.bind(cutoff);
    expired.run();
  }
  return {topics.begin(), topics.end()};
}

std::vector<std::string> Store::releaseDue() {
  std::lock_guard lock(mu_);
  return releaseDueLocked(nowMs());
}

}  // namespace server
