// The log of requests the server answered, for tests that assert server-side effects.
#include "store.h"
#include "time_util.h"

namespace server {
namespace {

// 1 << 20 is 1048576. logRequest stores a body of up to that many bytes whole and cuts a longer
// one to its first 1048576.
constexpr std::size_t kMaxLoggedBody = 1 << 20;

}  // namespace

void Store::logRequest(const RequestRecord& rec) {
  std::lock_guard lock(mu_);
  auto st = db_.prepare(
      "INSERT INTO requests (at, method, path, query, auth_ok, status, fault, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(nowMs()).bind(rec.method).bind(rec.path).bind(rec.query);
  // authOk has three states in the column: 1, 0, or NULL when the record carries no verdict.
  // requests() turns them back into true, false and null.
  if (rec.authOk)
    st.bind(*rec.authOk ? 1 : 0);
  else
    st.bindNull();
  st.bind(rec.status)
      .bind(rec.fault.empty() ? std::optional<std::string>() : rec.fault)
      .bind(rec.body.size() > kMaxLoggedBody ? rec.body.substr(0, kMaxLoggedBody) : rec.body);
  st.run();
}

// afterSeq is exclusive: passing the last seq already seen returns just the later rows, in the
// order they were logged. The prefix is bound twice, once for its length and once for the
// comparison, and an empty prefix matches every path.
Json Store::requests(const std::string& pathPrefix, std::int64_t afterSeq) {
  std::lock_guard lock(mu_);
  // substr comparison keeps "%" and "_" in the prefix literal.
  auto st = db_.prepare(
      "SELECT seq, at, method, path, query, auth_ok, status, fault, body FROM requests "
      "WHERE substr(path, 1, length(?)) = ? AND seq > ? ORDER BY seq");
  st.bind(pathPrefix).bind(pathPrefix).bind(afterSeq);
  Json list = Json::array();
  while (st.step()) {
    Json r;
    r["seq"] = st.integer(0);
    r["at"] = isoFromMs(st.integer(1));
    r["method"] = st.text(2);
    r["path"] = st.text(3);
    r["query"] = st.text(4);
    auto auth = st.optInt(5);
    r["authOk"] = auth ? Json(*auth != 0) : Json(nullptr);
    r["status"] = st.integer(6);
    if (auto f = st.optText(7)) r["fault"] = *f;
    std::string body = st.text(8);
    // An empty body stays an empty string, and one that does not parse comes back as the stored
    // text.
    auto parsed = body.empty() ? std::nullopt : parseJsonLenient(body);
    r["body"] = parsed ? *parsed : Json(body);
    list.push_back(std::move(r));
  }
  return Json{{"requests", list}};
}

void Store::clearRequests() {
  std::lock_guard lock(mu_);
  db_.exec("DELETE FROM requests");
}

}  // namespace server
