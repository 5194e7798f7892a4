#include "api/records.h"

#include <variant>

#include "util/json_fields.h"

namespace qp {

// ---- descriptions: each names its members in the order they are written ----

template <typename V, RecordOf<Device> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.text("name", r.Name);
  v.text("platform", r.Platform);
  v.text("mode", r.Mode);
  v.text("model", r.Model, Omit::whenEmpty);
  v.text("os", r.OS, Omit::whenEmpty);
  v.text("appVersion", r.AppVersion, Omit::whenEmpty);
  v.boolean("enabled", r.Enabled);
  v.boolean("isDefault", r.IsDefault);
  v.boolean("receiveEnabled", r.ReceiveEnabled);
  v.integer("sendIntervalMs", r.SendIntervalMs);
  v.text("createdAt", r.CreatedAt);
  v.text("lastSeenAt", r.LastSeenAt, Omit::whenEmpty);
  v.boolean("online", r.Online);
  v.object("status", r.Status, Omit::whenEmpty, /*sorted=*/true);
  v.integer("queued", r.Queued);
}

template <typename V, RecordOf<Message> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.text("direction", r.Direction);
  v.text("contact", r.Contact);
  v.text("text", r.Text);
  v.text("status", r.Status);
  v.text("deviceId", r.DeviceID, Omit::whenEmpty);
  v.text("deviceName", r.DeviceName, Omit::whenEmpty);
  v.text("batchId", r.BatchID, Omit::whenEmpty);
  v.text("source", r.Source, Omit::whenEmpty);
  v.text("error", r.Error, Omit::whenEmpty);
  v.integer("attempt", r.Attempt, Omit::whenEmpty);
  v.text("createdAt", r.CreatedAt);
  v.text("scheduledAt", r.ScheduledAt, Omit::whenEmpty);
  v.text("sentAt", r.SentAt, Omit::whenEmpty);
  v.text("deliveredAt", r.DeliveredAt, Omit::whenEmpty);
  v.text("failedAt", r.FailedAt, Omit::whenEmpty);
  v.text("receivedAt", r.ReceivedAt, Omit::whenEmpty);
}

template <typename V, RecordOf<Job> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.text("to", r.To);
  v.text("text", r.Text);
  v.text("createdAt", r.CreatedAt);
  v.integer("attempt", r.Attempt);
}

template <typename V, RecordOf<JobResult> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.named("status", r.Status);
  v.text("error", r.Error, Omit::whenEmpty);
  v.text("at", r.At, Omit::whenEmpty);
}

template <typename V, RecordOf<Received> R>
void fields(V& v, R& r) {
  v.text("from", r.From);
  v.text("text", r.Text);
  v.text("receivedAt", r.ReceivedAt);
  v.text("localId", r.LocalID);
}

template <typename V, RecordOf<SyncRequest> R>
void fields(V& v, R& r) {
  v.object("status", r.Status, Omit::whenEmpty);
  v.optionalList("results", r.Results);
  v.optionalList("received", r.Received);
  v.integer("want", r.Want);
}

template <typename V, RecordOf<SyncAcked> R>
void fields(V& v, R& r) {
  v.integer("results", r.Results);
  v.integer("received", r.Received);
}

template <typename V, RecordOf<SyncDevice> R>
void fields(V& v, R& r) {
  v.text("id", r.ID);
  v.text("name", r.Name);
  v.boolean("enabled", r.Enabled);
}

namespace {

// One job of a sync reply: the job, or what is known of a job that cannot be read.
std::variant<Job, BadJob> readJob(const Json& j) {
  Job job;
  JsonFieldReader f(j, JsonFieldReader::Mode::strict);
  fields(f, job);
  if (!f.bad() && !job.ID.empty()) return job;
  BadJob bad;
  if (const Json* id = jsonMember(j, "id"); id != nullptr && id->is_string()) bad.ID = id->get<std::string>();
  bad.Reason = f.bad() ? f.reason() : std::string("it has no id");
  return bad;
}

// The jobs of a sync reply are read one by one, so that one bad job is set
// apart instead of making the whole reply unreadable.
bool readJobs(const Json& jobs, SyncResponse& out) {
  out.Jobs.clear();
  out.BadJobs.clear();
  if (jobs.is_null()) return true;
  if (!jobs.is_array()) return false;
  for (const Json& item : jobs) {
    auto one = readJob(item);
    if (auto* job = std::get_if<Job>(&one))
      out.Jobs.push_back(std::move(*job));
    else
      out.BadJobs.push_back(std::get<BadJob>(std::move(one)));
  }
  return true;
}

Json writeJobs(const SyncResponse& r) {
  Json arr = Json::array();
  for (const Job& job : r.Jobs) arr.push_back(JsonFieldWriter::write(job));
  return arr;
}

}  // namespace

template <typename V, RecordOf<SyncResponse> R>
void fields(V& v, R& r) {
  v.custom("jobs", r, writeJobs, readJobs);
  v.record("acked", r.Acked);
  v.record("config", r.Config, Nested::lenient);
  v.record("device", r.Device);
  v.text("serverTime", r.ServerTime);
  v.boolean("updateRequired", r.UpdateRequired);
}

template <typename V, RecordOf<PairCapabilities> R>
void fields(V& v, R& r) {
  v.boolean("deliveryReports", r.DeliveryReports);
  v.boolean("receive", r.Receive);
  v.boolean("send", r.Send);
}

template <typename V, RecordOf<PairRequest> R>
void fields(V& v, R& r) {
  v.text("code", r.Code);
  v.text("platform", r.Platform);
  v.text("mode", r.Mode);
  v.text("name", r.Name);
  v.text("model", r.Model, Omit::whenEmpty);
  v.text("os", r.OS, Omit::whenEmpty);
  v.text("appVersion", r.AppVersion);
  v.record("capabilities", r.Capabilities);
}

template <typename V, RecordOf<PairResponse> R>
void fields(V& v, R& r) {
  v.record("device", r.Device);
  v.text("token", r.Token);
  v.record("wake", r.Wake);
  v.record("config", r.Config, Nested::lenient);
}

template <typename V, RecordOf<ErrorReply> R>
void fields(V& v, R& r) {
  v.inner("error", [&r](auto& e) {
    e.text("code", r.Code);
    e.text("message", r.Message);
  });
}

template <typename V, RecordOf<IdentityReply> R>
void fields(V& v, R& r) {
  v.inner("user", [&r](auto& u) { u.text("name", r.UserName); });
}

template <typename V, RecordOf<SendRequest> R>
void fields(V& v, R& r) {
  v.text("deviceId", r.DeviceID, Omit::whenEmpty);
  v.text("scheduledAt", r.ScheduledAt, Omit::whenEmpty);
  v.text("text", r.Text);
  v.list("to", r.To);
}

template <typename V, RecordOf<SendReply> R>
void fields(V& v, R& r) {
  v.text("batchId", r.BatchID);
  v.list("messages", r.Messages);
}

template <typename V, RecordOf<MessageList> R>
void fields(V& v, R& r) {
  v.list("messages", r.Messages);
  v.optionalText("nextCursor", r.NextCursor);
}

template <typename V, RecordOf<OneMessage> R>
void fields(V& v, R& r) {
  v.record("message", r.Message);
}

template <typename V, RecordOf<DeviceList> R>
void fields(V& v, R& r) {
  v.list("devices", r.Devices);
}

template <typename V, RecordOf<HealthReply> R>
void fields(V& v, R& r) {
  v.boolean("ok", r.OK);
  v.text("version", r.Version);
}

template <typename V, RecordOf<WakeEvent> R>
void fields(V& v, R& r) {
  v.named("event", r.Event);
}

// ---- both directions from the descriptions ----

#define QP_RECORD_JSON(T)                                       \
  Json toJson(const T& r) { return JsonFieldWriter::write(r); } \
  Status fromJson(const Json& j, T& out) { return JsonFieldReader::readStrict(j, out); }

QP_RECORD_JSON(Device)
QP_RECORD_JSON(Message)
QP_RECORD_JSON(Job)
QP_RECORD_JSON(JobResult)
QP_RECORD_JSON(Received)
QP_RECORD_JSON(SyncRequest)
QP_RECORD_JSON(SyncResponse)
QP_RECORD_JSON(PairRequest)
QP_RECORD_JSON(PairResponse)
QP_RECORD_JSON(ErrorReply)
QP_RECORD_JSON(IdentityReply)
QP_RECORD_JSON(SendRequest)
QP_RECORD_JSON(SendReply)
QP_RECORD_JSON(MessageList)
QP_RECORD_JSON(OneMessage)
QP_RECORD_JSON(DeviceList)
QP_RECORD_JSON(HealthReply)
QP_RECORD_JSON(WakeEvent)

#undef QP_RECORD_JSON

ErrorReply errorReplyFrom(const Json& j) { return JsonFieldReader::readLenient<ErrorReply>(j); }

}  // namespace qp
