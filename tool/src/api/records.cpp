#include "api/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace qp {
namespace {

// Reads members into a record the way a strict-typed but key-lenient decoder
// does: unknown keys are skipped, null leaves text and numbers as they are,
// and a member of another type marks the whole record as unreadable.
class FieldReader {
 public:
  explicit FieldReader(const Json& j) : j_(j), bad_(!j.is_object() && !j.is_null()) {}

  void text(const char* key, std::string& out) {
    if (const Json* v = present(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else markBad(key, "is not text");
    }
  }
  void integer(const char* key, long long& out) {
    if (const Json* v = present(key)) {
      if (!v->is_number()) markBad(key, "is not a number");
      else if (auto n = jsonInteger(*v)) out = *n;
    }
  }
  void boolean(const char* key, bool& out) {
    if (const Json* v = present(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else markBad(key, "is not true or false");
    }
  }
  // A free-form object; null empties it.
  void object(const char* key, Json& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null()) out = Json();
    else if (v->is_object()) out = *v;
    else bad_ = true;
  }
  template <typename T>
  void record(const char* key, T& out) {
    if (const Json* v = present(key)) {
      if (!fromJson(*v, out)) bad_ = true;
    }
  }
  void config(const char* key, DeviceConfig& out) {
    if (const Json* v = present(key)) {
      if (v->is_object()) out = deviceConfigFromJson(*v);
      else bad_ = true;
    }
  }
  // Null reads as an empty list.
  template <typename T>
  void list(const char* key, std::vector<T>& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    out.clear();
    if (v->is_null()) return;
    if (!v->is_array()) {
      bad_ = true;
      return;
    }
    for (const Json& item : *v) {
      T element{};
      if (!readElement(item, element)) bad_ = true;
      out.push_back(std::move(element));
    }
  }
  template <typename T>
  void optionalList(const char* key, std::optional<std::vector<T>>& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    list(key, *out);
  }
  void optionalText(const char* key, std::optional<std::string>& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null()) out.reset();
    else if (v->is_string()) out = v->get<std::string>();
    else bad_ = true;
  }

  [[nodiscard]] Status done() const {
    if (bad_) return qp::fail("unexpected JSON value types");
    return {};
  }
  // What made the record unreadable, naming the member but none of its content.
  [[nodiscard]] std::string reason() const {
    if (!j_.is_object() && !j_.is_null()) return "it is not a JSON object";
    return reason_.empty() ? std::string("a member has an unexpected type") : reason_;
  }

 private:
  void markBad(const char* key, const char* what) {
    if (!bad_) reason_ = fmt::format("\"{}\" {}", key, what);
    bad_ = true;
  }
  const Json* present(const char* key) const {
    const Json* v = jsonMember(j_, key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
  }
  static bool readElement(const Json& item, std::string& out) {
    if (item.is_null()) return true;
    if (!item.is_string()) return false;
    out = item.get<std::string>();
    return true;
  }
  template <typename T>
  static bool readElement(const Json& item, T& out) {
    return fromJson(item, out).has_value();
  }

  const Json& j_;
  bool bad_;
  std::string reason_;
};

void putIf(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

template <typename T>
Json listJson(const std::vector<T>& items) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(toJson(item));
  return arr;
}

template <typename T>
Json optionalListJson(const std::optional<std::vector<T>>& items) {
  if (!items) return Json();
  return listJson(*items);
}

bool emptyObject(const Json& v) { return v.is_null() || (v.is_object() && v.empty()); }

}  // namespace

Json sortedKeys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sortedKeys(value.at(k));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sortedKeys(item));
    return out;
  }
  return value;
}

// ---- writers ----

Json toJson(const Device& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["platform"] = r.Platform;
  j["mode"] = r.Mode;
  putIf(j, "model", r.Model);
  putIf(j, "os", r.OS);
  putIf(j, "appVersion", r.AppVersion);
  j["enabled"] = r.Enabled;
  j["isDefault"] = r.IsDefault;
  j["receiveEnabled"] = r.ReceiveEnabled;
  j["sendIntervalMs"] = r.SendIntervalMs;
  j["createdAt"] = r.CreatedAt;
  putIf(j, "lastSeenAt", r.LastSeenAt);
  j["online"] = r.Online;
  if (!emptyObject(r.Status)) j["status"] = sortedKeys(r.Status);
  j["queued"] = r.Queued;
  return j;
}

Json toJson(const Message& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["direction"] = r.Direction;
  j["contact"] = r.Contact;
  j["text"] = r.Text;
  j["status"] = r.Status;
  putIf(j, "deviceId", r.DeviceID);
  putIf(j, "deviceName", r.DeviceName);
  putIf(j, "batchId", r.BatchID);
  putIf(j, "source", r.Source);
  putIf(j, "error", r.Error);
  if (r.Attempt != 0) j["attempt"] = r.Attempt;
  j["createdAt"] = r.CreatedAt;
  putIf(j, "scheduledAt", r.ScheduledAt);
  putIf(j, "sentAt", r.SentAt);
  putIf(j, "deliveredAt", r.DeliveredAt);
  putIf(j, "failedAt", r.FailedAt);
  putIf(j, "receivedAt", r.ReceivedAt);
  return j;
}

Json toJson(const Job& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["to"] = r.To;
  j["text"] = r.Text;
  j["createdAt"] = r.CreatedAt;
  j["attempt"] = r.Attempt;
  return j;
}

Json toJson(const JobResult& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["status"] = r.Status;
  putIf(j, "error", r.Error);
  putIf(j, "at", r.At);
  return j;
}

Json toJson(const Received& r) {
  Json j = Json::object();
  j["from"] = r.From;
  j["text"] = r.Text;
  j["receivedAt"] = r.ReceivedAt;
  j["localId"] = r.LocalID;
  return j;
}

Json toJson(const SyncRequest& r) {
  Json j = Json::object();
  if (!emptyObject(r.Status)) j["status"] = r.Status;
  j["results"] = optionalListJson(r.Results);
  j["received"] = optionalListJson(r.Received);
  j["want"] = r.Want;
  return j;
}

Json toJson(const SyncResponse& r) {
  Json j = Json::object();
  j["jobs"] = listJson(r.Jobs);
  j["acked"] = Json{{"results", r.Acked.Results}, {"received", r.Acked.Received}};
  j["config"] = toJson(r.Config);
  j["device"] = Json{{"id", r.Device.ID}, {"name", r.Device.Name}, {"enabled", r.Device.Enabled}};
  j["serverTime"] = r.ServerTime;
  j["updateRequired"] = r.UpdateRequired;
  return j;
}

Json toJson(const PairRequest& r) {
  Json j = Json::object();
  j["code"] = r.Code;
  j["platform"] = r.Platform;
  j["mode"] = r.Mode;
  j["name"] = r.Name;
  putIf(j, "model", r.Model);
  putIf(j, "os", r.OS);
  j["appVersion"] = r.AppVersion;
  j["capabilities"] = Json{{"deliveryReports", r.Capabilities.DeliveryReports},
                           {"receive", r.Capabilities.Receive},
                           {"send", r.Capabilities.Send}};
  return j;
}

Json toJson(const PairResponse& r) {
  Json j = Json::object();
  j["device"] = toJson(r.Device);
  j["token"] = r.Token;
  j["wake"] = Json{{"type", r.Wake.Type}, {"url", r.Wake.URL}};
  j["config"] = toJson(r.Config);
  return j;
}

Json toJson(const ErrorReply& r) { return Json{{"error", Json{{"code", r.Code}, {"message", r.Message}}}}; }

Json toJson(const IdentityReply& r) { return Json{{"user", Json{{"name", r.UserName}}}}; }

Json toJson(const SendRequest& r) {
  Json j = Json::object();
  putIf(j, "deviceId", r.DeviceID);
  putIf(j, "scheduledAt", r.ScheduledAt);
  j["text"] = r.Text;
  j["to"] = r.To;
  return j;
}

Json toJson(const SendReply& r) {
  Json j = Json::object();
  j["batchId"] = r.BatchID;
  j["messages"] = listJson(r.Messages);
  return j;
}

Json toJson(const MessageList& r) {
  Json j = Json::object();
  j["messages"] = listJson(r.Messages);
  j["nextCursor"] = r.NextCursor ? Json(*r.NextCursor) : Json();
  return j;
}

Json toJson(const OneMessage& r) { return Json{{"message", toJson(r.Message)}}; }

Json toJson(const DeviceList& r) { return Json{{"devices", listJson(r.Devices)}}; }

Json toJson(const HealthReply& r) { return Json{{"ok", r.OK}, {"version", r.Version}}; }

Json toJson(const WakeEvent& r) { return Json{{"event", r.Event}}; }

// ---- readers ----

Status fromJson(const Json& j, Device& out) {
  FieldReader f(j);
  f.text("id", out.ID);
  f.text("name", out.Name);
  f.text("platform", out.Platform);
  f.text("mode", out.Mode);
  f.text("model", out.Model);
  f.text("os", out.OS);
  f.text("appVersion", out.AppVersion);
  f.boolean("enabled", out.Enabled);
  f.boolean("isDefault", out.IsDefault);
  f.boolean("receiveEnabled", out.ReceiveEnabled);
  f.integer("sendIntervalMs", out.SendIntervalMs);
  f.text("createdAt", out.CreatedAt);
  f.text("lastSeenAt", out.LastSeenAt);
  f.boolean("online", out.Online);
  f.object("status", out.Status);
  f.integer("queued", out.Queued);
  return f.done();
}

Status fromJson(const Json& j, Message& out) {
  FieldReader f(j);
  f.text("id", out.ID);
  f.text("direction", out.Direction);
  f.text("contact", out.Contact);
  f.text("text", out.Text);
  f.text("status", out.Status);
  f.text("deviceId", out.DeviceID);
  f.text("deviceName", out.DeviceName);
  f.text("batchId", out.BatchID);
  f.text("source", out.Source);
  f.text("error", out.Error);
  f.integer("attempt", out.Attempt);
  f.text("createdAt", out.CreatedAt);
  f.text("scheduledAt", out.ScheduledAt);
  f.text("sentAt", out.SentAt);
  f.text("deliveredAt", out.DeliveredAt);
  f.text("failedAt", out.FailedAt);
  f.text("receivedAt", out.ReceivedAt);
  return f.done();
}

namespace {
// One job of a sync reply: the job, or what is known of a job that cannot be read.
std::variant<Job, BadJob> readJob(const Json& j) {
  Job job;
  FieldReader f(j);
  f.text("id", job.ID);
  f.text("to", job.To);
  f.text("text", job.Text);
  f.text("createdAt", job.CreatedAt);
  f.integer("attempt", job.Attempt);
  if (f.done() && !job.ID.empty()) return job;
  BadJob bad;
  if (const Json* id = jsonMember(j, "id"); id != nullptr && id->is_string()) bad.ID = id->get<std::string>();
  bad.Reason = f.done() ? std::string("it has no id") : f.reason();
  return bad;
}
}  // namespace

Status fromJson(const Json& j, Job& out) {
  FieldReader f(j);
  f.text("id", out.ID);
  f.text("to", out.To);
  f.text("text", out.Text);
  f.text("createdAt", out.CreatedAt);
  f.integer("attempt", out.Attempt);
  return f.done();
}

Status fromJson(const Json& j, JobResult& out) {
  FieldReader f(j);
  f.text("id", out.ID);
  f.text("status", out.Status);
  f.text("error", out.Error);
  f.text("at", out.At);
  return f.done();
}

Status fromJson(const Json& j, Received& out) {
  FieldReader f(j);
  f.text("from", out.From);
  f.text("text", out.Text);
  f.text("receivedAt", out.ReceivedAt);
  f.text("localId", out.LocalID);
  return f.done();
}

Status fromJson(const Json& j, SyncRequest& out) {
  FieldReader f(j);
  f.object("status", out.Status);
  f.optionalList("results", out.Results);
  f.optionalList("received", out.Received);
  f.integer("want", out.Want);
  return f.done();
}

namespace {
Status readAcked(const Json& j, SyncAcked& out) {
  FieldReader f(j);
  f.integer("results", out.Results);
  f.integer("received", out.Received);
  return f.done();
}
Status readSyncDevice(const Json& j, SyncDevice& out) {
  FieldReader f(j);
  f.text("id", out.ID);
  f.text("name", out.Name);
  f.boolean("enabled", out.Enabled);
  return f.done();
}
Status readWake(const Json& j, WakeChannel& out) {
  FieldReader f(j);
  f.text("type", out.Type);
  f.text("url", out.URL);
  return f.done();
}
Status readCapabilities(const Json& j, PairCapabilities& out) {
  FieldReader f(j);
  f.boolean("deliveryReports", out.DeliveryReports);
  f.boolean("receive", out.Receive);
  f.boolean("send", out.Send);
  return f.done();
}
// Nested records without their own public reader.
template <typename T, typename Fn>
bool nested(const Json& j, const char* key, T& out, Fn read) {
  const Json* v = jsonMember(j, key);
  if (v == nullptr || v->is_null()) return true;
  return read(*v, out).has_value();
}
}  // namespace

Status fromJson(const Json& j, SyncResponse& out) {
  FieldReader f(j);
  if (const Json* jobs = jsonMember(j, "jobs")) {
    out.Jobs.clear();
    out.BadJobs.clear();
    if (jobs->is_array()) {
      for (const Json& item : *jobs) {
        auto one = readJob(item);
        if (auto* job = std::get_if<Job>(&one)) out.Jobs.push_back(std::move(*job));
        else out.BadJobs.push_back(std::get<BadJob>(std::move(one)));
      }
    } else if (!jobs->is_null()) {
      return qp::fail("unexpected JSON value types");
    }
  }
  f.config("config", out.Config);
  f.text("serverTime", out.ServerTime);
  f.boolean("updateRequired", out.UpdateRequired);
  bool ok = nested(j, "acked", out.Acked, readAcked) && nested(j, "device", out.Device, readSyncDevice);
  if (!ok) return qp::fail("unexpected JSON value types");
  return f.done();
}

Status fromJson(const Json& j, PairRequest& out) {
  FieldReader f(j);
  f.text("code", out.Code);
  f.text("platform", out.Platform);
  f.text("mode", out.Mode);
  f.text("name", out.Name);
  f.text("model", out.Model);
  f.text("os", out.OS);
  f.text("appVersion", out.AppVersion);
  if (!nested(j, "capabilities", out.Capabilities, readCapabilities)) return qp::fail("unexpected JSON value types");
  return f.done();
}

Status fromJson(const Json& j, PairResponse& out) {
  FieldReader f(j);
  f.record("device", out.Device);
  f.text("token", out.Token);
  f.config("config", out.Config);
  if (!nested(j, "wake", out.Wake, readWake)) return qp::fail("unexpected JSON value types");
  return f.done();
}

Status fromJson(const Json& j, ErrorReply& out) {
  FieldReader f(j);
  const Json* e = jsonMember(j, "error");
  if (e != nullptr && !e->is_null()) {
    if (!e->is_object()) return qp::fail("unexpected JSON value types");
    FieldReader inner(*e);
    inner.text("code", out.Code);
    inner.text("message", out.Message);
    if (!inner.done()) return inner.done();
  }
  return f.done();
}

Status fromJson(const Json& j, IdentityReply& out) {
  FieldReader f(j);
  const Json* u = jsonMember(j, "user");
  if (u != nullptr && !u->is_null()) {
    if (!u->is_object()) return qp::fail("unexpected JSON value types");
    FieldReader inner(*u);
    inner.text("name", out.UserName);
    if (!inner.done()) return inner.done();
  }
  return f.done();
}

Status fromJson(const Json& j, SendRequest& out) {
  FieldReader f(j);
  f.list("to", out.To);
  f.text("text", out.Text);
  f.text("deviceId", out.DeviceID);
  f.text("scheduledAt", out.ScheduledAt);
  return f.done();
}

Status fromJson(const Json& j, SendReply& out) {
  FieldReader f(j);
  f.text("batchId", out.BatchID);
  f.list("messages", out.Messages);
  return f.done();
}

Status fromJson(const Json& j, MessageList& out) {
  FieldReader f(j);
  f.list("messages", out.Messages);
  f.optionalText("nextCursor", out.NextCursor);
  return f.done();
}

Status fromJson(const Json& j, OneMessage& out) {
  FieldReader f(j);
  f.record("message", out.Message);
  return f.done();
}

Status fromJson(const Json& j, DeviceList& out) {
  FieldReader f(j);
  f.list("devices", out.Devices);
  return f.done();
}

Status fromJson(const Json& j, HealthReply& out) {
  FieldReader f(j);
  f.boolean("ok", out.OK);
  f.text("version", out.Version);
  return f.done();
}

Status fromJson(const Json& j, WakeEvent& out) {
  FieldReader f(j);
  f.text("event", out.Event);
  return f.done();
}

}  // namespace qp
