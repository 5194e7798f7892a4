// Webhooks: endpoints, the delivery queue, the delivery log and the events themselves.
#include <algorithm>

#include "secrets.h"
#include "store.h"
#include "store_columns.h"
#include "time_util.h"
#include "webhook_sign.h"

namespace server {
namespace {

// Inclusive: a URL of 2000 bytes passes urlProblem and one of 2001 does not.
constexpr std::size_t kMaxUrlBytes = 2000;
// finishWebhookAttempt prunes to this count for the endpoint it has just logged.
constexpr std::int64_t kLogKeptPerEndpoint = 1000;
constexpr std::int64_t kDefaultLogLimit = 50;
// Equal to kLogKeptPerEndpoint, so one request can read all the rows that pruning leaves.
constexpr std::int64_t kMaxLogLimit = 1000;

bool knownEvent(const std::string& type) {
  return std::any_of(std::begin(kWebhookEventTypes), std::end(kWebhookEventTypes),
                     [&](const char* t) { return type == t; });
}

// The commas added at both ends make the search match whole names: "message.sent" is found in
// ",message.sent,device.online,", but "message.sen" is not. This needs the list stored without
// spaces, as adminCreateWebhook joins it.
bool subscribed(const std::string& events, const std::string& type) {
  if (events == "*") return true;
  return ("," + events + ",").find("," + type + ",") != std::string::npos;
}

// Turns the stored form back into what adminCreateWebhook accepts: the string "*" or an array of
// names.
Json eventsJson(const std::string& events) {
  if (events == "*") return "*";
  Json list = Json::array();
  for (std::size_t start = 0; start < events.size();) {
    auto comma = events.find(',', start);
    if (comma == std::string::npos) comma = events.size();
    list.push_back(events.substr(start, comma - start));
    start = comma + 1;
  }
  return list;
}

// The host of an http(s) URL, without brackets; empty when the URL has none.
std::string hostOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  // The authority ends at the first of these characters. Cutting here first keeps an "@" or ":" in
  // the path or query out of the steps below.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // An IPv6 address contains colons, so it must be handled before the port is cut off:
  // "[::1]:8080" gives "::1". A bracket that is never closed gives no host.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

// Returns the message for the caller to show, or nullopt when the URL is accepted. The scheme is
// checked before hostOf is used, and the loopback rule compares the host in the form hostOf
// returns, so "::1" has no brackets there.
std::optional<std::string> urlProblem(const std::string& url) {
  if (url.size() > kMaxUrlBytes) return "The URL is too long.";
  // The cast to unsigned keeps bytes from 0x80 up out of the control range, since they are
  // negative where char is signed.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return "The URL has spaces or control characters.";
  const bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) return "The URL starts with https://.";
  std::string host = hostOf(url);
  if (host.empty()) return "The URL has no host.";
  if (url.find('@') != std::string::npos && url.find('@') < url.find('/', 8))
    return "The URL cannot carry a user name.";
  if (!https && host != "localhost" && host != "::1" && !host.starts_with("127."))
    return "The URL starts with https:// (http:// only to a loopback address, for local tests).";
  return std::nullopt;
}

// Accepts plain digits, at most six of them, so std::stoll can neither throw nor overflow. A sign,
// a space or a longer number gives the fallback instead of an error.
std::int64_t countParam(const std::multimap<std::string, std::string>& q, const char* key, std::int64_t fallback) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty() || it->second.size() > 6 ||
      !std::all_of(it->second.begin(), it->second.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fallback;
  return std::stoll(it->second);
}

}  // namespace

// Reads a comma-separated list of delays into milliseconds: "5s,2m,1h" gives 5000, 120000 and
// 3600000, and a bare "5" means seconds. One bad part rejects the whole text.
std::optional<std::vector<std::int64_t>> parseRetrySchedule(const std::string& text) {
  std::vector<std::int64_t> out;
  // The <= lets the loop see an empty last part, so both "" and "5," reach the digit check and are
  // refused. For "5", start becomes 2, past the size of 1, and the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string part = text.substr(start, comma - start);
    start = comma + 1;
    std::size_t digits = 0;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
    // Nine digits bound the product: 999999999 hours is about 3.6e15 ms, well within 64 bits.
    if (digits == 0 || digits > 9) return std::nullopt;
    const std::int64_t n = std::stoll(part.substr(0, digits));
    const std::string unit = part.substr(digits);
    std::int64_t scale = 0;
    if (unit == "ms")
      scale = 1;
    else if (unit.empty() || unit == "s")
      scale = 1000;
    else if (unit == "m")
      scale = 60 * 1000;
    else if (unit == "h")
      scale = 3600 * 1000;
    else
      return std::nullopt;
    out.push_back(n * scale);
    if (out.size() > 100) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Queues one event, one row per target endpoint, and returns the id the rows share, or an empty
// string when there is no target. The caller holds mu_. With onlyEndpoint the account, the enabled
// flag and the subscription are not consulted; dueWebhooks still passes over a disabled endpoint,
// so such a row waits until it is enabled.
std::string Store::emitLocked(std::int64_t accountId, const std::string& type, const Json& data, std::int64_t now,
                              const std::optional<std::string>& onlyEndpoint) {
  auto st = db_.prepare(onlyEndpoint ? "SELECT id, events FROM webhook_endpoints WHERE id = ?"
                                     : "SELECT id, events FROM webhook_endpoints WHERE account_id = ? AND enabled = 1");
  if (onlyEndpoint)
    st.bind(*onlyEndpoint);
  else
    st.bind(accountId);
  std::vector<std::string> targets;
  while (st.step())
    if (onlyEndpoint || subscribed(st.text(1), type)) targets.push_back(st.text(0));
  if (targets.empty()) return {};
  const std::string webhookId = randomId("msg_", 24);
  // Built once and stored as text, so each endpoint and each retry gets the same payload, with the
  // time of the event rather than of the attempt.
  const std::string payload = dumpJson(Json{{"type", type}, {"timestamp", isoFromMs(now)}, {"data", data}});
  for (const auto& endpoint : targets) {
    auto ins = db_.prepare(
        "INSERT INTO webhook_queue (endpoint_id, webhook_id, type, payload, created_at, next_at) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    // next_at = now makes the row due at once; attempts starts at the schema's default of 0.
    ins.bind(endpoint).bind(webhookId).bind(type).bind(payload).bind(now).bind(now);
    ins.run();
  }
  // Called with mu_ still held, and in sync before the commit. dueWebhooks takes the same lock, so
  // another thread cannot read the queue through it until the caller lets go.
  if (webhookNotify_) webhookNotify_();
  return webhookId;
}

// Takes the payload from the message as it is now, so call it after the change it reports. A
// message that does not exist raises no event.
void Store::emitMessageLocked(const std::string& messageId, const char* type, std::int64_t now) {
  auto st = db_.prepare("SELECT account_id FROM messages WHERE id = ?");
  st.bind(messageId);
  if (!st.step()) return;
  emitLocked(st.integer(0), type, messageById(messageId), now);
}

Json Store::deviceEventJson(const std::string& deviceId, bool online) {
  auto st = db_.prepare((std::string("SELECT ") + kDeviceCols + " FROM devices d WHERE d.id = ?").c_str());
  st.bind(deviceId);
  if (!st.step()) return nullptr;
  Json j = deviceJson(st);
  j["online"] = online;  // as the event says, whatever a wake stream shows
  return j;
}

// A row in webhook_device_state means that "device.offline" was raised. Deleting it and asking
// whether a row came back does the test and the reset in one statement, so "device.online" follows
// a recorded offline state and is not raised on ordinary check-ins.
void Store::deviceCheckedInLocked(const std::string& deviceId, std::int64_t now) {
  auto was = db_.prepare("DELETE FROM webhook_device_state WHERE device_id = ? RETURNING device_id");
  was.bind(deviceId);
  if (!was.step()) return;
  was.run();
  auto acc = db_.prepare("SELECT account_id FROM devices WHERE id = ?");
  acc.bind(deviceId);
  if (acc.step()) emitLocked(acc.integer(0), "device.online", deviceEventJson(deviceId, true), now);
}

// Raises "device.offline" once per absence: the row inserted for each device keeps it out of the
// next query until deviceCheckedInLocked removes it. With now = 1000000 and offlineAfterMs =
// 60000, devices last seen at 940000 or earlier qualify. A device that has never checked in has no
// last_seen_at and is left out.
void Store::markOfflineDevices(std::int64_t now, std::int64_t offlineAfterMs) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (tx.beginError()) return;
  auto st = db_.prepare(
      "SELECT d.id, d.account_id FROM devices d WHERE d.removed_at IS NULL AND d.last_seen_at IS NOT NULL AND "
      "d.last_seen_at <= ? AND NOT EXISTS (SELECT 1 FROM webhook_device_state s WHERE s.device_id = d.id)");
  st.bind(now - offlineAfterMs);
  // Collected first because the loop below inserts into the table that the query's NOT EXISTS
  // reads.
  std::vector<std::pair<std::string, std::int64_t>> gone;
  while (st.step()) gone.emplace_back(st.text(0), st.integer(1));
  for (const auto& [id, account] : gone) {
    auto mark = db_.prepare("INSERT INTO webhook_device_state (device_id, offline_since) VALUES (?, ?)");
    mark.bind(id).bind(now);
    if (!mark.run()) return;
    emitLocked(account, "device.offline", deviceEventJson(id, false), now);
  }
  (void)tx.commit();
}

// Reads columns by position, so r must come from a query on kEndpointCols, and a change to that
// list has to be made here too.
Json Store::endpointJson(Stmt& r) {
  Json j;
  j["id"] = r.text(0);
  j["accountId"] = r.integer(1);
  j["url"] = r.text(2);
  j["events"] = eventsJson(r.text(3));
  if (!r.text(4).empty()) j["description"] = r.text(4);
  j["enabled"] = r.integer(5) != 0;
  if (auto why = r.optText(6)) j["disabledReason"] = *why;
  j["failures"] = r.integer(7);
  j["createdAt"] = isoFromMs(r.integer(8));
  j["pending"] = r.integer(9);
  return j;
}

// The names need the alias e for webhook_endpoints. The secret is not among them, which keeps it
// out of everything endpointJson builds. The subquery counts the rows still queued, shown as
// "pending".
static constexpr const char kEndpointCols[] =
    "e.id, e.account_id, e.url, e.events, e.description, e.enabled, e.disabled_reason, e.failures, e.created_at, "
    "(SELECT COUNT(*) FROM webhook_queue q WHERE q.endpoint_id = e.id)";

// Returns a null Json when the id is unknown, which callers use as their existence test. It takes
// no lock; the callers here already hold mu_.
Json Store::endpointById(const std::string& id) {
  auto st = db_.prepare((std::string("SELECT ") + kEndpointCols + " FROM webhook_endpoints e WHERE e.id = ?").c_str());
  st.bind(id);
  if (!st.step()) return nullptr;
  return endpointJson(st);
}

// Checks everything before the single INSERT, so a refused request leaves no row. The reply
// carries the secret beside the endpoint; the other admin replies here are built without it.
Outcome<Json> Store::adminCreateWebhook(const Json& body) {
  std::lock_guard lock(mu_);
  if (!body.is_object()) return badRequest("The body must be a JSON object.");
  const std::string url = jsonString(body, "url");
  if (url.empty()) return badRequest("Give the endpoint's \"url\".");
  if (auto problem = urlProblem(url)) return badRequest(*problem);
  std::string events = "*";
  // Leaving out "events" means the same as "*". An empty list is refused rather than stored as an
  // endpoint that hears nothing.
  if (auto it = body.find("events"); it != body.end() && !(it->is_string() && it->get<std::string>() == "*")) {
    if (!it->is_array() || it->empty()) return badRequest("\"events\" is \"*\" or a list of event types.");
    std::vector<std::string> list;
    for (const auto& e : *it) {
      if (!e.is_string() || !knownEvent(e.get<std::string>()))
        return badRequest("Unknown event type " + dumpJson(e) + ".");
      // Repeated names are dropped and the order given is kept, before the list is joined with
      // commas for subscribed().
      if (std::find(list.begin(), list.end(), e.get<std::string>()) == list.end()) list.push_back(e.get<std::string>());
    }
    events.clear();
    for (const auto& e : list) events += (events.empty() ? "" : ",") + e;
  }
  std::int64_t accountId = 0;
  if (auto acc = jsonInt(body, "accountId")) {
    auto st = db_.prepare("SELECT id FROM accounts WHERE id = ?");
    st.bind(*acc);
    if (!st.step()) return notFound("No account " + std::to_string(*acc) + ".");
    accountId = *acc;
  } else {
    // Two rows are enough to tell none, one and several apart. The account may be left out just
    // when exactly one exists.
    auto st = db_.prepare("SELECT id FROM accounts ORDER BY id LIMIT 2");
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.integer(0));
    if (ids.size() != 1) return badRequest(ids.empty() ? "Create an account first." : "Give the \"accountId\".");
    accountId = ids[0];
  }
  const std::string secret = newWebhookSecret();
  if (secret.empty()) return apiError(500, "internal", "no random bytes for the secret");
  const std::string id = randomId("ep_", 16);
  auto ins = db_.prepare(
      "INSERT INTO webhook_endpoints (id, account_id, url, events, description, secret, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  ins.bind(id).bind(accountId).bind(url).bind(events).bind(jsonString(body, "description")).bind(secret).bind(nowMs());
  if (!ins.run()) return apiError(500, "internal", ins.error());
  return Json{{"endpoint", endpointById(id)}, {"secret", secret}};
}

Outcome<Json> Store::adminWebhooks(const std::multimap<std::string, std::string>& q) {
  std::lock_guard lock(mu_);
  // A missing or unreadable accountId becomes 0, which lists the endpoints of all accounts.
  const std::int64_t account = countParam(q, "accountId", 0);
  std::string sql = std::string("SELECT ") + kEndpointCols + " FROM webhook_endpoints e";
  if (account > 0) sql += " WHERE e.account_id = ?";
  sql += " ORDER BY e.created_at, e.id";
  auto st = db_.prepare(sql.c_str());
  if (account > 0) st.bind(account);
  Json list = Json::array();
  while (st.step()) list.push_back(endpointJson(st));
  // The loop also stops when step() fails, so the error is checked afterwards; otherwise a partial
  // list would pass for a full one.
  if (!st.ok()) return apiError(500, "internal", st.error());
  return Json{{"endpoints", list}};
}

// Enabling clears the reason and the failure count, so the endpoint gets the full allowance before
// finishWebhookAttempt turns it off again. Disabling leaves the queued rows in place.
Outcome<Json> Store::adminSetWebhookEnabled(const std::string& id, bool enabled) {
  std::lock_guard lock(mu_);
  if (endpointById(id).is_null()) return notFound("No webhook endpoint " + id + ".");
  Transaction tx(db_);
  if (tx.beginError()) return apiError(500, "internal", *tx.beginError());
  auto up = db_.prepare(enabled ? "UPDATE webhook_endpoints SET enabled = 1, disabled_reason = NULL, failures = 0 "
                                  "WHERE id = ?"
                                : "UPDATE webhook_endpoints SET enabled = 0, disabled_reason = 'admin' WHERE id = ?");
  up.bind(id);
  if (!up.run()) return apiError(500, "internal", up.error());
  if (enabled) {
    // Rows that piled up become due now instead of waiting out the retry delay they had before.
    auto due = db_.prepare("UPDATE webhook_queue SET next_at = ? WHERE endpoint_id = ?");
    due.bind(nowMs()).bind(id);
    if (!due.run()) return apiError(500, "internal", due.error());
  }
  if (auto err = tx.commit()) return apiError(500, "internal", *err);
  // Comes after the commit, so the woken side finds the endpoint enabled and its rows due.
  if (enabled && webhookNotify_) webhookNotify_();
  return Json{{"endpoint", endpointById(id)}};
}

Outcome<Json> Store::adminTestWebhook(const std::string& id) {
  std::lock_guard lock(mu_);
  Json endpoint = endpointById(id);
  if (endpoint.is_null()) return notFound("No webhook endpoint " + id + ".");
  const std::int64_t now = nowMs();
  // Passing the id as onlyEndpoint sends the test to this endpoint whatever events it subscribed
  // to.
  std::string webhookId =
      emitLocked(endpoint["accountId"].get<std::int64_t>(), kWebhookTestEvent, Json{{"endpointId", id}}, now, id);
  // The endpoint is read again so that "pending" counts the row just queued.
  return Json{{"queued", webhookId}, {"endpoint", endpointById(id)}};
}

Outcome<Json> Store::adminWebhookLog(const std::string& id, const std::multimap<std::string, std::string>& q) {
  std::lock_guard lock(mu_);
  if (endpointById(id).is_null()) return notFound("No webhook endpoint " + id + ".");
  // No limit gives 50, "0" is raised to 1 and "5000" is lowered to 1000.
  const std::int64_t limit = std::clamp<std::int64_t>(countParam(q, "limit", kDefaultLogLimit), 1, kMaxLogLimit);
  auto st = db_.prepare(
      "SELECT webhook_id, type, attempt, at, http_status, duration_ms, error, outcome FROM webhook_log "
      "WHERE endpoint_id = ? ORDER BY seq DESC LIMIT ?");
  st.bind(id).bind(limit);
  Json list = Json::array();
  while (st.step()) {
    Json e;
    e["webhookId"] = st.text(0);
    e["type"] = st.text(1);
    e["attempt"] = st.integer(2);
    e["at"] = isoFromMs(st.integer(3));
    if (auto s = st.optInt(4)) e["httpStatus"] = *s;
    e["durationMs"] = st.integer(5);
    if (auto err = st.optText(6)) e["error"] = *err;
    e["outcome"] = st.text(7);
    list.push_back(std::move(e));
  }
  return Json{{"log", list}};
}

// Returns due rows without marking them, so a second call before finishWebhookAttempt gives the
// same rows again. Rows of disabled endpoints stay queued but are filtered out by the join.
std::vector<WebhookDelivery> Store::dueWebhooks(std::int64_t now, std::size_t max) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      "SELECT q.seq, q.endpoint_id, e.url, e.secret, q.webhook_id, q.type, q.payload, q.attempts FROM webhook_queue q "
      "JOIN webhook_endpoints e ON e.id = q.endpoint_id WHERE e.enabled = 1 AND q.next_at <= ? "
      "ORDER BY q.next_at, q.seq LIMIT ?");
  st.bind(now).bind(static_cast<std::int64_t>(max));
  std::vector<WebhookDelivery> out;
  while (st.step())
    out.push_back(WebhookDelivery{st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
                                  st.integer(7)});
  return out;
}

// MIN over no rows still yields one row holding NULL, so an empty queue comes back as nullopt
// through optInt. The time may already be past.
std::optional<std::int64_t> Store::nextWebhookDue() {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      "SELECT MIN(q.next_at) FROM webhook_queue q JOIN webhook_endpoints e ON e.id = q.endpoint_id "
      "WHERE e.enabled = 1");
  if (!st.step()) return std::nullopt;
  return st.optInt(0);
}

// Settles one row from dueWebhooks: log, prune, then remove or reschedule, and update the
// endpoint's failure count, in one transaction. An empty retryInMs means no further try. True
// means that this attempt turned the endpoint off and the commit succeeded; false covers all else,
// including a failed transaction.
bool Store::finishWebhookAttempt(const WebhookDelivery& d, const WebhookAttempt& a, std::int64_t now,
                                 std::optional<std::int64_t> retryInMs, int disableAfter) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (tx.beginError()) return false;
  const char* outcome = a.ok() ? "delivered" : retryInMs ? "retrying" : "gave_up";
  auto log = db_.prepare(
      "INSERT INTO webhook_log (endpoint_id, webhook_id, type, attempt, at, http_status, duration_ms, error, outcome) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // d.attempts counts the tries before this one, so the first is logged as 1. A status of 0 or
  // less means no HTTP answer and is stored as NULL.
  log.bind(d.endpointId)
      .bind(d.webhookId)
      .bind(d.type)
      .bind(d.attempts + 1)
      .bind(now)
      .bind(a.httpStatus > 0 ? std::optional<std::int64_t>(a.httpStatus) : std::nullopt)
      .bind(a.durationMs)
      .bind(a.ok() ? std::optional<std::string>() : a.errorKind)
      .bind(outcome);
  log.run();
  // OFFSET 1000 skips the newest 1000 rows and lands on the next older one, which is deleted with
  // all before it. With fewer rows the subquery is NULL, the comparison is not true and nothing is
  // deleted.
  auto prune = db_.prepare(
      "DELETE FROM webhook_log WHERE endpoint_id = ? AND seq <= (SELECT seq FROM webhook_log WHERE endpoint_id = ? "
      "ORDER BY seq DESC LIMIT 1 OFFSET ?)");
  prune.bind(d.endpointId).bind(d.endpointId).bind(kLogKeptPerEndpoint);
  prune.run();
  bool turnedOff = false;
  if (a.ok() || !retryInMs) {
    auto done = db_.prepare("DELETE FROM webhook_queue WHERE seq = ?");
    done.bind(d.seq);
    done.run();
  } else {
    auto again = db_.prepare("UPDATE webhook_queue SET attempts = attempts + 1, next_at = ? WHERE seq = ?");
    again.bind(now + *retryInMs).bind(d.seq);
    again.run();
  }
  // A success sets the count to 0, so failures counts failed attempts in a row for the endpoint,
  // across all its events and retries.
  if (a.ok()) {
    auto reset = db_.prepare("UPDATE webhook_endpoints SET failures = 0 WHERE id = ?");
    reset.bind(d.endpointId);
    reset.run();
  } else {
    auto count =
        db_.prepare("UPDATE webhook_endpoints SET failures = failures + 1 WHERE id = ? RETURNING failures, enabled");
    count.bind(d.endpointId);
    const bool hit = count.step();
    // An endpoint that is already off, say by an admin while the request was under way, is not
    // turned off again, so its reason is kept and true is not returned for it.
    const bool reached = hit && count.integer(0) >= disableAfter && count.integer(1) != 0;
    if (hit) count.run();
    if (reached) {
      // The other queued rows stay, and adminSetWebhookEnabled makes them due when the endpoint is
      // enabled again.
      auto off = db_.prepare("UPDATE webhook_endpoints SET enabled = 0, disabled_reason = 'failures' WHERE id = ?");
      off.bind(d.endpointId);
      off.run();
      turnedOff = true;
    }
  }
  if (tx.commit()) return false;
  return turnedOff;
}

}  // namespace server
