// wait: block until a contact answers, or give up after a time-out (exit 2).
#include <fmt/format.h>

#include <algorithm>

#include "api/query.h"
#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/signals.h"
#include "util/strings.h"
#include "util/wait.h"

namespace qp {
namespace {

constexpr auto kRecentOutbound = std::chrono::hours(1);
// The last poll may run this far past the deadline, so that a reply that
// comes just in time is still seen.
constexpr auto kLastPollGrace = std::chrono::seconds(1);

// A request inside wait gets the time left until the deadline (and a little
// grace), never more than a request's own bound.
void boundByDeadline(Client& client, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  left = std::max(left, std::chrono::milliseconds(0)) + kLastPollGrace;
  client.TimeoutMs = std::min<long>(static_cast<long>(left.count()), kRequestTimeoutMs);
}

std::unexpected<Failure> usageError(const std::string& message) { return usageFailure(message, waitUsage()); }

Json waitJson(const std::vector<Message>& messages, SysTime since, bool timedOut) {
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(toJson(m));
  Json j = Json::object();
  j["messages"] = list;
  j["since"] = iso(since);
  j["timedOut"] = timedOut;
  return j;
}

// Errors worth another try at the next check: no connection, rate limits and
// server trouble; a client error will not get better by asking again.
bool retryable(const Error& err) {
  const Error* api = findKind(err, ErrorKind::api);
  if (api == nullptr) return true;
  return api->status >= 500 || api->status == 429;
}

std::unexpected<Failure> timedOut(const std::string& contact, long long timeout, SysTime window) {
  return failed(Failure{.error = makeError(fmt::format("No reply from {} within {}s.", contact, timeout)),
                        .exit = kExitTimedOut,
                        .style = Failure::Style::plain,
                        .json = waitJson({}, window, true)});
}

}  // namespace

Outcome cmdWait(App& app, const Args& args) {
  auto flags = newFlags("wait");
  std::string contact, since, server;
  long long timeout = 120, interval = 3;
  bool json = false;
  flags->stringFlag("contact", &contact);
  flags->intFlag("timeout", &timeout);
  flags->stringFlag("since", &since);
  flags->intFlag("interval", &interval);
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, waitUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageError("unexpected " + quote(parsed->front()));
  if (trimView(contact).empty()) return usageError("add --contact <number>");
  if (timeout < 1 || timeout > 3600) return usageFailure("--timeout is 1 to 3600 seconds");
  if (interval < 1 || interval > 60) return usageFailure("--interval is 1 to 60 seconds");
  auto api = apiClient(app, server);
  if (!api) return api.error();
  SignalStop interrupt;
  StopToken stop = interrupt.token();

  SysTime start = nowTime();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  SysTime window = start;
  std::string sinceText = trim(since);
  if (sinceText == "now") {
    window = start;
  } else if (!sinceText.empty()) {
    auto when = parseWhen(sinceText);
    if (!when) return usageFailure(when.error().text());
    window = *when;
  } else {
    Query last{{"contact", contact}, {"direction", "outbound"}, {"limit", "1"}};
    MessageList reply;
    boundByDeadline(api->client, deadline);
    if (auto st = api->client.doRequest(stop, "GET", "/messages?" + encodeQuery(last), nullptr, reply); !st) {
      if (stop.stop_requested()) return done(kExitInterrupted);
      // The whole wait ran out during this first look: a time-out like any other.
      if (std::chrono::steady_clock::now() >= deadline && retryable(st.error())) {
        return timedOut(contact, timeout, window);
      }
      return failed(st.error());
    }
    if (!reply.Messages.empty()) {
      if (auto created = parseZonedTime(reply.Messages.front().CreatedAt);
          created && start - *created < kRecentOutbound)
        window = *created;
    }
  }

  note(app, fmt::format("Waiting up to {}s for a reply from {} (texts after {})...\n", timeout, contact,
                        formatLocal(window, "%H:%M:%S")));

  Query query{{"contact", contact}, {"direction", "inbound"}, {"since", iso(window)}, {"limit", "100"}};
  std::string path = "/messages?" + encodeQuery(query);
  for (;;) {
    MessageList reply;
    boundByDeadline(api->client, deadline);
    if (auto st = api->client.doRequest(stop, "GET", path, nullptr, reply); !st) {
      if (stop.stop_requested()) return done(kExitInterrupted);
      if (!retryable(st.error())) return failed(st.error());
      reply.Messages.clear();
    }
    if (!reply.Messages.empty()) {
      std::stable_sort(reply.Messages.begin(), reply.Messages.end(),
                       [](const Message& a, const Message& b) { return a.CreatedAt < b.CreatedAt; });
      std::string lines;
      for (const auto& m : reply.Messages)
        lines += fmt::format("{}  {}: {}\n", shown(m.CreatedAt), shown(m.Contact), shown(m.Text));
      return Report{.json = waitJson(reply.Messages, window, false), .text = lines};
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return timedOut(contact, timeout, window);
    auto pause = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(interval), deadline - now);
    if (!sleepFor(stop, pause)) return done(kExitInterrupted);
  }
}

}  // namespace qp
