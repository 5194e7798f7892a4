/*
 * Decides whether a request should meet an artificial failure and describes that failure; carrying
 * it out is left to the caller. add and setRandom check a JSON description and store it, and take
 * is then asked with a request's method and path. Armed faults are tried first, in the order they
 * were added, and the random mode only when none matches. One mutex guards the armed list, the
 * random settings and the generator.
 */
#include "faults.h"

#include <algorithm>

namespace server {
namespace {

constexpr std::int64_t kMaxDelayMs = 120000;

bool knownKind(const std::string& k) {
  return k == "status" || k == "delay" || k == "garbage" || k == "huge" || k == "drop";
}

}  // namespace

// Lists optional parts only when they are set. The count given to add appears here as "remaining",
// because take lowers it.
Json Faults::toJson(const Fault& f) {
  Json j;
  j["kind"] = f.kind;
  j["path"] = f.pathPrefix;
  if (!f.method.empty()) j["method"] = f.method;
  j["remaining"] = f.remaining;
  if (f.kind == "status") j["status"] = f.status;
  if (f.errorObject) j["error"] = Json{{"code", f.code}, {"message", f.message}};
  if (f.delayMs) j["delayMs"] = f.delayMs;
  if (f.apply) j["apply"] = true;
  if (!f.headers.empty()) {
    Json h = Json::object();
    for (auto& [name, value] : f.headers) h[name] = value;
    j["headers"] = h;
  }
  return j;
}

// Everything is checked on a local Fault before the lock is taken, so a refused description leaves
// the armed list as it was.
Outcome<Json> Faults::add(const Json& desc) {
  if (!desc.is_object()) return badRequest("The body must be a JSON object.");
  Fault f;
  f.kind = jsonString(desc, "kind", "status");
  if (!knownKind(f.kind)) return badRequest("kind is status, delay, garbage, huge or drop.");
  f.pathPrefix = jsonString(desc, "path");
  if (f.pathPrefix.empty() || f.pathPrefix[0] != '/' || f.pathPrefix.starts_with("/_admin"))
    return badRequest("path is a path prefix such as /api/v1/device/sync.");
  f.method = jsonString(desc, "method");
  f.remaining = jsonInt(desc, "count").value_or(1);
  if (f.remaining < 1) return badRequest("count is at least 1.");
  f.status = static_cast<int>(jsonInt(desc, "status").value_or(500));
  if (f.status < 100 || f.status > 599) return badRequest("status is an HTTP status.");
  if (auto it = desc.find("error"); it != desc.end() && it->is_object()) {
    f.errorObject = true;
    f.code = jsonString(*it, "code");
    f.message = jsonString(*it, "message");
  }
  f.body = jsonString(desc, "body");
  // Out-of-range delays are clamped, not refused: 500000 becomes 120000 and -5 becomes 0. A fault
  // of kind "delay" is then refused at 0, as it would do nothing.
  f.delayMs = std::clamp<std::int64_t>(jsonInt(desc, "delayMs").value_or(0), 0, kMaxDelayMs);
  if (f.kind == "delay" && f.delayMs == 0) return badRequest("a delay needs delayMs.");
  f.apply = jsonBool(desc, "apply").value_or(false);
  if (auto it = desc.find("headers"); it != desc.end()) {
    if (!it->is_object()) return badRequest("headers is an object of header names and texts.");
    for (auto& [name, value] : it->items()) {
      // A colon in the name, or a line break in either part, would change how the header line is
      // read, so such entries are refused.
      if (!value.is_string() || name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          value.get<std::string>().find_first_of("\r\n") != std::string::npos)
        return badRequest("headers is an object of header names and texts.");
      f.headers.emplace_back(name, value.get<std::string>());
    }
  }
  std::lock_guard lock(mu_);
  armed_.push_back(f);
  return Json{{"fault", toJson(f)}};
}

void Faults::clear() {
  std::lock_guard lock(mu_);
  armed_.clear();
  // Only the rate is reset, which is enough to stop random faults. The kinds, path, slowMs and
  // generator state stay until the next setRandom.
  rate_ = 0;
}

Json Faults::list() {
  std::lock_guard lock(mu_);
  Json arr = Json::array();
  for (auto& f : armed_) arr.push_back(toJson(f));
  Json random{{"rate", rate_}, {"kinds", randomKinds_}, {"path", randomPrefix_}, {"slowMs", slowMs_}};
  return Json{{"faults", arr}, {"random", random}};
}

Outcome<Json> Faults::setRandom(const Json& desc) {
  if (!desc.is_object()) return badRequest("The body must be a JSON object.");
  // A missing or non-numeric rate counts as 0, so an empty object turns the random mode off.
  double rate = desc.contains("rate") && desc["rate"].is_number() ? desc["rate"].get<double>() : 0.0;
  if (rate < 0 || rate > 1) return badRequest("rate is 0 to 1.");
  std::vector<std::string> kinds;
  if (auto it = desc.find("kinds"); it != desc.end() && it->is_array()) {
    for (auto& k : *it) {
      if (!k.is_string()) return badRequest("kinds is a list of texts.");
      std::string s = k.get<std::string>();
      if (s != "status" && s != "garbage" && s != "drop" && s != "slow")
        return badRequest("random kinds are status, garbage, drop and slow.");
      kinds.push_back(s);
    }
  }
  // An empty list means all four kinds. take relies on the list not being empty whenever the rate
  // is above 0.
  if (kinds.empty()) kinds = {"status", "garbage", "drop", "slow"};
  std::lock_guard lock(mu_);
  rate_ = rate;
  randomKinds_ = kinds;
  randomPrefix_ = jsonString(desc, "path", "/api/");
  slowMs_ = std::clamp<std::int64_t>(jsonInt(desc, "slowMs").value_or(1500), 0, kMaxDelayMs);
  // Each call restarts the generator, with seed 1 if none is given, so the same requests in the
  // same order meet the same random faults.
  rng_.seed(static_cast<std::uint64_t>(jsonInt(desc, "seed").value_or(1)));
  return Json{{"random", Json{{"rate", rate_}, {"kinds", randomKinds_}, {"path", randomPrefix_}, {"slowMs", slowMs_}}}};
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = armed_.begin(); it != armed_.end(); ++it) {
    if (!path.starts_with(it->pathPrefix)) continue;
    if (!it->method.empty() && it->method != method) continue;
    // Copied before the count drops, because erase destroys the element. With a count of 2, the
    // first match leaves 1 and the second reaches 0 and removes the fault.
    Fault f = *it;
    if (--it->remaining <= 0) armed_.erase(it);
    return f;
  }
  // Requests outside the prefix return before anything is drawn, so they do not shift the random
  // sequence for the others.
  if (rate_ <= 0 || !path.starts_with(randomPrefix_)) return std::nullopt;
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  // The draw is at least 0 and below 1, so a rate of 1 hits every time and 0.25 about one request
  // in four.
  if (coin(rng_) >= rate_) return std::nullopt;
  Fault f;
  f.pathPrefix = randomPrefix_;
  std::string kind = randomKinds_[std::uniform_int_distribution<std::size_t>(0, randomKinds_.size() - 1)(rng_)];
  // "slow" exists only in the random settings; callers of take see it as an ordinary "delay".
  if (kind == "slow") {
    f.kind = "delay";
    f.delayMs = slowMs_;
  } else if (kind == "status") {
    static constexpr int kStatuses[] = {500, 502, 503, 504};
    f.kind = "status";
    f.status = kStatuses[std::uniform_int_distribution<int>(0, 3)(rng_)];
    // About half of the random status faults carry the error object, so clients meet both forms of
    // answer.
    f.errorObject = coin(rng_) < 0.5;
    f.code = "unavailable";
    f.message = "The service is briefly unavailable.";
  } else {
    f.kind = kind;
  }
  return f;
}

}  // namespace server
