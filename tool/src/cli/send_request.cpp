#include "cli/send_request.h"

#include <algorithm>

#include "api/http_transport.h"
#include "util/wait.h"

namespace qp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kShortestRetry{1'000};  // less than this left: not worth a second try

bool inProgress(const Error& err) {
  const Error* api = findKind(err, ErrorKind::api);
  return api != nullptr && api->status == 409 && api->code == "idempotency_in_progress";
}

long msLeft(Clock::time_point deadline) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

}  // namespace

bool unconfirmed(const Error& err) {
  if (isKind(err, ErrorKind::cancelled)) return false;
  return isKind(err, ErrorKind::noAnswer) || inProgress(err);
}

Status postSend(const Client& client, StopToken stop, const Json& body, const std::string& key, SendReply& reply,
                const std::function<void(const Error&)>& beforeRetry) {
  const HeaderFields headers{{"Idempotency-Key", key}};
  const Clock::time_point deadline = Clock::now() + kSendBudget;
  Client first = client;
  first.TimeoutMs = std::min(client.TimeoutMs, msLeft(deadline));
  Status st = first.doRequest(stop, "POST", "/messages", &body, reply, headers);
  if (st || !unconfirmed(st.error())) return st;

  if (inProgress(st.error()) && !sleepFor(stop, kInProgressPause)) {
    return unexpected(noAnswerError(hostOf(client.Base), errCancelled()));  // the first try may still queue it
  }
  long left = msLeft(deadline);
  if (left < kShortestRetry.count()) return st;
  if (beforeRetry) beforeRetry(st.error());
  Client second = client;
  second.TimeoutMs = std::min(client.TimeoutMs, left);
  reply = SendReply{};
  return second.doRequest(stop, "POST", "/messages", &body, reply, headers);
}

}  // namespace qp
