#pragma once
// The server's JSON records. toJson writes the keys in the wire order and
// leaves out the members that are omitted when empty; fromJson ignores keys it
// does not know, takes null as empty and fails only on a member of the wrong
// type (a reply that is not ours).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/device_config.h"
#include "api/job_status.h"
#include "util/error.h"
#include "util/json.h"

namespace qp {

struct Device {
  std::string ID;
  std::string Name;
  std::string Platform;
  std::string Mode;
  std::string Model;       // omitted when empty
  std::string OS;          // omitted when empty
  std::string AppVersion;  // omitted when empty
  bool Enabled = false;
  bool IsDefault = false;
  bool ReceiveEnabled = false;
  long long SendIntervalMs = 0;
  std::string CreatedAt;
  std::string LastSeenAt;  // omitted when empty
  bool Online = false;
  Json Status;  // any members; omitted when null or empty
  long long Queued = 0;
};

struct Message {
  std::string ID;
  std::string Direction;
  std::string Contact;
  std::string Text;
  std::string Status;
  std::string DeviceID;  // omitted when empty, as are the rest but CreatedAt
  std::string DeviceName;
  std::string BatchID;
  std::string Source;
  std::string Error;
  long long Attempt = 0;
  std::string CreatedAt;
  std::string ScheduledAt;
  std::string SentAt;
  std::string DeliveredAt;
  std::string FailedAt;
  std::string ReceivedAt;
};

struct Job {
  std::string ID;
  std::string To;
  std::string Text;
  std::string CreatedAt;
  long long Attempt = 0;
};

// The wire record `Result`; named JobResult because qp::Result is the error-or-value type.
struct JobResult {
  std::string ID;
  Named<JobStatus> Status;
  std::string Error;  // omitted when empty
  std::string At;     // omitted when empty
};

struct Received {
  std::string From;
  std::string Text;
  std::string ReceivedAt;
  std::string LocalID;
};

struct SyncRequest {
  Json Status;  // the status snapshot; omitted when null or empty
  // nullopt is written as null (the relay loop with nothing to report), an
  // empty list as [] (the doctor's probe).
  std::optional<std::vector<JobResult>> Results;
  std::optional<std::vector<qp::Received>> Received;
  long long Want = 0;
};

struct SyncAcked {
  long long Results = 0;
  long long Received = 0;
};

struct SyncDevice {
  std::string ID;
  std::string Name;
  bool Enabled = false;
};

// A job of a sync reply that could not be read. ID is empty when even the id
// could not be read; Reason names the fault, never the job's content.
struct BadJob {
  std::string ID;
  std::string Reason;
};

struct SyncResponse {
  std::vector<Job> Jobs;
  std::vector<BadJob> BadJobs;  // read apart, so one bad job leaves the rest of the reply usable
  SyncAcked Acked;
  DeviceConfig Config;
  SyncDevice Device;
  std::string ServerTime;
  bool UpdateRequired = false;
};

struct PairCapabilities {
  bool DeliveryReports = false;
  bool Receive = true;
  bool Send = true;
};

struct PairRequest {
  std::string Code;
  std::string Platform;
  std::string Mode;
  std::string Name;
  std::string Model;  // omitted when empty
  std::string OS;     // omitted when empty
  std::string AppVersion;
  PairCapabilities Capabilities;
};

struct PairResponse {
  qp::Device Device;
  std::string Token;  // a secret: never print or log it
  WakeChannel Wake;
  DeviceConfig Config;
};

struct ErrorReply {
  std::string Code;
  std::string Message;
};

struct IdentityReply {
  std::string UserName;  // "user": {"name"}
};

// Written with its members in ascending key order.
struct SendRequest {
  std::vector<std::string> To;
  std::string Text;
  std::string DeviceID;     // only when given
  std::string ScheduledAt;  // only when given
};

struct SendReply {
  std::string BatchID;
  std::vector<Message> Messages;
};

struct MessageList {
  std::vector<Message> Messages;
  std::optional<std::string> NextCursor;  // null when there are no more
};

struct OneMessage {
  qp::Message Message;
};

struct DeviceList {
  std::vector<qp::Device> Devices;
};

struct HealthReply {
  bool OK = false;
  std::string Version;
};

// The wake stream's events that mean something to the relay; others (the
// stream's keepalives) read as unknown.
enum class WakeEventKind { unknown, open, message };

template <>
struct EnumText<WakeEventKind> {
  static constexpr std::array<std::pair<WakeEventKind, std::string_view>, 2> names{{
      {WakeEventKind::open, "open"},
      {WakeEventKind::message, "message"},
  }};
};

struct WakeEvent {
  Named<WakeEventKind> Event;
};

[[nodiscard]] Json toJson(const Device& r);
[[nodiscard]] Json toJson(const Message& r);
[[nodiscard]] Json toJson(const Job& r);
[[nodiscard]] Json toJson(const JobResult& r);
[[nodiscard]] Json toJson(const Received& r);
[[nodiscard]] Json toJson(const SyncRequest& r);
[[nodiscard]] Json toJson(const SyncResponse& r);
[[nodiscard]] Json toJson(const PairRequest& r);
[[nodiscard]] Json toJson(const PairResponse& r);
[[nodiscard]] Json toJson(const ErrorReply& r);
[[nodiscard]] Json toJson(const IdentityReply& r);
[[nodiscard]] Json toJson(const SendRequest& r);
[[nodiscard]] Json toJson(const SendReply& r);
[[nodiscard]] Json toJson(const MessageList& r);
[[nodiscard]] Json toJson(const OneMessage& r);
[[nodiscard]] Json toJson(const DeviceList& r);
[[nodiscard]] Json toJson(const HealthReply& r);
[[nodiscard]] Json toJson(const WakeEvent& r);

// Each reads into `out` over what it holds (like a JSON decoder filling a
// record); the top level must be an object or null. An integer member that is
// a number but no exact 64-bit integer (too large, a fraction) reads as absent.
[[nodiscard]] Status fromJson(const Json& j, Device& out);
[[nodiscard]] Status fromJson(const Json& j, Message& out);
[[nodiscard]] Status fromJson(const Json& j, Job& out);
[[nodiscard]] Status fromJson(const Json& j, JobResult& out);
[[nodiscard]] Status fromJson(const Json& j, Received& out);
[[nodiscard]] Status fromJson(const Json& j, SyncRequest& out);
[[nodiscard]] Status fromJson(const Json& j, SyncResponse& out);
[[nodiscard]] Status fromJson(const Json& j, PairRequest& out);
[[nodiscard]] Status fromJson(const Json& j, PairResponse& out);
[[nodiscard]] Status fromJson(const Json& j, ErrorReply& out);
[[nodiscard]] Status fromJson(const Json& j, IdentityReply& out);
[[nodiscard]] Status fromJson(const Json& j, SendRequest& out);
[[nodiscard]] Status fromJson(const Json& j, SendReply& out);
[[nodiscard]] Status fromJson(const Json& j, MessageList& out);
[[nodiscard]] Status fromJson(const Json& j, OneMessage& out);
[[nodiscard]] Status fromJson(const Json& j, DeviceList& out);
[[nodiscard]] Status fromJson(const Json& j, HealthReply& out);
[[nodiscard]] Status fromJson(const Json& j, WakeEvent& out);

// An error reply read as far as it can be: members of another type are passed over.
[[nodiscard]] ErrorReply errorReplyFrom(const Json& j);

}  // namespace qp
