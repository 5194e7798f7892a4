#include "cli/wait_reply.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/query.h"
#include "api/retry_after.h"
#include "cli/text_format.h"
#include "util/wait.h"

namespace qp {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kRecentOutbound = std::chrono::hours(1);
// The last poll may run this far past the deadline, so that a reply that
// comes just in time is still seen.
constexpr auto kLastPollGrace = std::chrono::seconds(1);

// A request inside wait gets the time left until the deadline (and a little
// grace), never more than a request's own bound.
void boundByDeadline(Client& client, SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  left = std::max(left, std::chrono::milliseconds(0)) + kLastPollGrace;
  client.TimeoutMs = std::min<long>(static_cast<long>(left.count()), kRequestTimeoutMs);
}

// Errors worth another try at the next check: no connection, rate limits and
// server trouble; a client error will not get better by asking again.
bool retryable(const Error& err) {
  const Error* api = findKind(err, ErrorKind::api);
  if (api == nullptr) return true;
  return api->status >= 500 || api->status == 429;
}

bool rateLimited(const Error& err) {
  const Error* api = findKind(err, ErrorKind::api);
  return api != nullptr && api->status == 429;
}

// The pause before the next poll: the interval, or longer when the server
// asked for more (Retry-After, at most a minute), never past the deadline.
SteadyClock::duration pauseAfter(const Error* err, std::chrono::seconds interval, SteadyClock::time_point deadline) {
  std::chrono::milliseconds floor = interval;
  const Error* api = err != nullptr ? findKind(*err, ErrorKind::api) : nullptr;
  auto pause = api != nullptr ? retryPause(api->retryAfterSeconds, floor) : floor;
  return std::min<SteadyClock::duration>(pause, std::max<SteadyClock::duration>(deadline - SteadyClock::now(), {}));
}

// Whether the server's Retry-After (at most a minute) reaches the deadline:
// the wait then ends there without another request.
bool heldOffPastDeadline(const Error* err, SteadyClock::time_point deadline) {
  const Error* api = err != nullptr ? findKind(*err, ErrorKind::api) : nullptr;
  if (api == nullptr || !api->retryAfterSeconds) return false;
  return SteadyClock::now() + retryPause(api->retryAfterSeconds, std::chrono::milliseconds(0)) >= deadline;
}

}  // namespace

std::expected<WaitResult, Failure> waitForReply(ServerAccess access, const WaitRequest& request, StopToken stop,
                                                const WaitHooks& hooks) {
  Client& client = access.client;
  const std::string& contact = request.contact;
  SysTime start = nowTime();
  auto begun = SteadyClock::now();
  auto deadline = begun + request.timeout;
  WaitResult result{.window = request.since.value_or(start)};
  if (!request.since) {
    Query last{{"contact", contact}, {"direction", "outbound"}, {"limit", "1"}};
    MessageList reply;
    for (;;) {
      boundByDeadline(client, deadline);
      auto st = client.doRequest(stop, "GET", "/messages?" + encodeQuery(last), nullptr, reply);
      if (st) break;
      if (stop.stop_requested()) return WaitResult{.end = WaitResult::End::interrupted, .window = result.window};
      // The whole wait ran out during this first look: a time-out like any other.
      if (SteadyClock::now() >= deadline && retryable(st.error())) {
        result.end = WaitResult::End::timedOut;
        return result;
      }
      // A rate limit says when to ask again; other trouble this early ends the wait.
      if (!rateLimited(st.error())) return std::unexpected(Failure{.error = st.error()});
      bool giveUp = heldOffPastDeadline(&st.error(), deadline);
      if (!sleepFor(stop, pauseAfter(&st.error(), request.interval, deadline))) {
        return WaitResult{.end = WaitResult::End::interrupted, .window = result.window};
      }
      if (giveUp) return WaitResult{.end = WaitResult::End::timedOut, .window = result.window};
      reply = MessageList{};
    }
    if (!reply.Messages.empty()) {
      if (auto created = parseZonedTime(reply.Messages.front().CreatedAt);
          created && start - *created < kRecentOutbound)
        result.window = *created;
    }
  }
  if (hooks.started) hooks.started(result.window);

  Query query{{"contact", contact}, {"direction", "inbound"}, {"since", iso(result.window)}, {"limit", "100"}};
  std::string path = "/messages?" + encodeQuery(query);
  for (;;) {
    MessageList reply;
    boundByDeadline(client, deadline);
    std::optional<Error> failure;
    if (auto st = client.doRequest(stop, "GET", path, nullptr, reply); !st) {
      if (stop.stop_requested()) {
        result.end = WaitResult::End::interrupted;
        return result;
      }
      if (!retryable(st.error())) return std::unexpected(Failure{.error = st.error()});
      reply.Messages.clear();
      failure = st.error();
    }
    if (!reply.Messages.empty()) {
      std::stable_sort(reply.Messages.begin(), reply.Messages.end(),
                       [](const Message& a, const Message& b) { return a.CreatedAt < b.CreatedAt; });
      result.messages = std::move(reply.Messages);
      return result;
    }
    auto now = SteadyClock::now();
    if (hooks.polled) hooks.polled(now - begun);
    if (now >= deadline) {
      result.end = WaitResult::End::timedOut;
      return result;
    }
    const Error* failed = failure ? &*failure : nullptr;
    bool giveUp = heldOffPastDeadline(failed, deadline);
    if (!sleepFor(stop, pauseAfter(failed, request.interval, deadline))) {
      result.end = WaitResult::End::interrupted;
      return result;
    }
    if (giveUp) {
      result.end = WaitResult::End::timedOut;
      return result;
    }
  }
}

Json waitJson(const WaitResult& result) {
  Json list = Json::array();
  for (const auto& m : result.messages) list.push_back(toJson(m));
  Json j = Json::object();
  j["messages"] = list;
  j["since"] = iso(result.window);
  j["timedOut"] = result.end == WaitResult::End::timedOut;
  return j;
}

std::string replyLines(const std::vector<Message>& messages) {
  std::string lines;
  for (const auto& m : messages)
    lines += fmt::format("{}  {}: {}\n", shown(m.CreatedAt), shown(m.Contact), shown(m.Text));
  return lines;
}

std::string noReplySentence(const std::string& contact, std::chrono::seconds timeout) {
  return fmt::format("No reply from {} within {}s.", contact, timeout.count());
}

}  // namespace qp
