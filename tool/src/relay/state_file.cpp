#include "relay/state_file.h"

#include <fmt/format.h>

namespace qp {
namespace {

void putText(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

std::string stateTime(SysTime t) {
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  std::string s = isoSeconds(t);
  auto ms = t.time_since_epoch().count() % 1000;
  if (ms < 0) ms += 1000;
  if (ms == 0) return s;
  std::string frac = fmt::format("{:03d}", ms);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  s.insert(s.size() - 1, "." + frac);
  return s;
}

SysTime parseStateTime(const std::string& text) {
  auto t = parseRFC3339(text);
  return t ? *t : kZeroTime;
}

Json toJson(const JobRecord& j) { return JsonFieldWriter::write(j); }

Json toJson(const StateFile& f) {
  Json o = Json::object();
  o["lastInboundRowId"] = f.LastInboundRowID;
  o["inboundStarted"] = f.InboundStarted;
  // The map is already unique and in order: append, since the ordered object
  // looks every key up by a linear search and would make a save quadratic.
  Json jobs = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(jobs.get_ref<Json::object_t&>());
  members.reserve(f.Jobs.size());
  for (const auto& [id, rec] : f.Jobs) members.emplace_back(id, toJson(rec));
  o["jobs"] = std::move(jobs);
  if (f.PendingResults.empty()) {
    o["pendingResults"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& r : f.PendingResults) list.push_back(toJson(r));
    o["pendingResults"] = std::move(list);
  }
  if (f.PendingReceived.empty()) {
    o["pendingReceived"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& r : f.PendingReceived) list.push_back(toJson(r));
    o["pendingReceived"] = std::move(list);
  }
  putText(o, "lastSyncAt", f.LastSyncAt);
  if (f.UpdateRequired) o["updateRequired"] = true;
  putText(o, "receivedDay", f.ReceivedDay);
  if (f.ReceivedToday != 0) o["receivedToday"] = f.ReceivedToday;
  return o;
}

JobRecord jobRecordFromJson(const Json& j) { return JsonFieldReader::readLenient<JobRecord>(j); }

const JsonShape& stateFileShape() {
  static const JsonShape shape = [] {
    JsonShape times = shapeText();
    JsonShape job = shapeObject({
        {"id", shapeText()},
        {"to", shapeText()},
        {"text", shapeText()},
        {"status", shapeText()},
        {"error", shapeText()},
        {"at", shapeText()},
        {"deliveredAt", shapeText()},
        {"service", shapeText()},
        {"tried", shapeList(shapeText())},
        {"startedAt", times},
        {"rowId", shapeInteger()},
        {"skip", shapeList(shapeInteger())},
        {"uncertain", shapeText()},
        {"prevError", shapeText()},
        {"watchUntil", times},
        {"handledAt", times},
    });
    JsonShape result =
        shapeObject({{"id", shapeText()}, {"status", shapeText()}, {"error", shapeText()}, {"at", shapeText()}});
    JsonShape received = shapeObject(
        {{"from", shapeText()}, {"text", shapeText()}, {"receivedAt", shapeText()}, {"localId", shapeText()}});
    return shapeObject({
        {"lastInboundRowId", shapeInteger()},
        {"inboundStarted", shapeBoolean()},
        {"jobs", shapeMap(job)},
        {"pendingResults", shapeList(result)},
        {"pendingReceived", shapeList(received)},
        {"lastSyncAt", shapeText()},
        {"updateRequired", shapeBoolean()},
        {"receivedDay", shapeText()},
        {"receivedToday", shapeInteger()},
    });
  }();
  return shape;
}

StateFile stateFileFromJson(const Json& j) {
  StateFile f;
  f.LastInboundRowID = jsonInt(j, "lastInboundRowId");
  f.InboundStarted = jsonBool(j, "inboundStarted");
  if (const Json* jobs = jsonMember(j, "jobs"); jobs != nullptr && jobs->is_object()) {
    for (auto it = jobs->begin(); it != jobs->end(); ++it) {
      if (!it.value().is_object()) continue;
      JobRecord rec = jobRecordFromJson(it.value());
      if (rec.ID.empty()) rec.ID = it.key();
      f.Jobs[it.key()] = std::move(rec);
    }
  }
  if (const Json* list = jsonMember(j, "pendingResults"); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      JobResult r;
      (void)fromJson(e, r);  // a damaged item keeps what could be read
      f.PendingResults.push_back(std::move(r));
    }
  }
  if (const Json* list = jsonMember(j, "pendingReceived"); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      Received r;
      (void)fromJson(e, r);
      f.PendingReceived.push_back(std::move(r));
    }
  }
  f.LastSyncAt = jsonString(j, "lastSyncAt");
  f.UpdateRequired = jsonBool(j, "updateRequired");
  f.ReceivedDay = jsonString(j, "receivedDay");
  f.ReceivedToday = jsonInt(j, "receivedToday");
  return f;
}

}  // namespace qp
