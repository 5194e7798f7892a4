// wait: block until a contact answers, or give up after a time-out (exit 2).
#include <fmt/format.h>

#include <algorithm>

#include "api/query.h"
#include "api/records.h"
#include "cli/api_client.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "cli/output.h"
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

int usageError(App& app, const std::string& message) {
  app.err << "error: " << message << "\n\n" << waitUsage();
  app.err.flush();
  return kExitUsage;
}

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

int timedOut(App& app, bool json, const std::string& contact, long long timeout, SysTime window) {
  if (json) {
    int code = printJSON(app, waitJson({}, window, true));
    return code == 0 ? 2 : code;
  }
  app.err << fmt::format("No reply from {} within {}s.\n", contact, timeout);
  app.err.flush();
  return kExitTimedOut;
}

}  // namespace

int cmdWait(App& app, const Args& args) {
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
  auto parsed = parse(app, *flags, waitUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (!parsed.positional.empty()) return usageError(app, "unexpected " + quote(parsed.positional[0]));
  if (trimView(contact).empty()) return usageError(app, "add --contact <number>");
  if (timeout < 1 || timeout > 3600) {
    app.err << "error: --timeout is 1 to 3600 seconds\n";
    return kExitUsage;
  }
  if (interval < 1 || interval > 60) {
    app.err << "error: --interval is 1 to 60 seconds\n";
    return kExitUsage;
  }
  auto api = apiClient(app, server);
  if (!api.client) return api.code;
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
    if (!when) {
      app.err << "error: " << when.error().text() << '\n';
      return kExitUsage;
    }
    window = *when;
  } else {
    Query last{{"contact", contact}, {"direction", "outbound"}, {"limit", "1"}};
    MessageList reply;
    boundByDeadline(*api.client, deadline);
    if (auto st = api.client->doRequest(stop, "GET", "/messages?" + encodeQuery(last), nullptr, reply); !st) {
      if (stop.stop_requested()) return kExitInterrupted;
      // The whole wait ran out during this first look: a time-out like any other.
      if (std::chrono::steady_clock::now() >= deadline && retryable(st.error())) {
        return timedOut(app, json, contact, timeout, window);
      }
      return fail(app, st.error());
    }
    if (!reply.Messages.empty()) {
      if (auto created = parseZonedTime(reply.Messages.front().CreatedAt); created && start - *created < kRecentOutbound)
        window = *created;
    }
  }

  if (!json) {
    app.err << fmt::format("Waiting up to {}s for a reply from {} (texts after {})...\n", timeout, contact,
                           formatLocal(window, "%H:%M:%S"));
    app.err.flush();
  }

  Query query{{"contact", contact}, {"direction", "inbound"}, {"since", iso(window)}, {"limit", "100"}};
  std::string path = "/messages?" + encodeQuery(query);
  for (;;) {
    MessageList reply;
    boundByDeadline(*api.client, deadline);
    if (auto st = api.client->doRequest(stop, "GET", path, nullptr, reply); !st) {
      if (stop.stop_requested()) return kExitInterrupted;
      if (!retryable(st.error())) return fail(app, st.error());
      reply.Messages.clear();
    }
    if (!reply.Messages.empty()) {
      std::stable_sort(reply.Messages.begin(), reply.Messages.end(),
                       [](const Message& a, const Message& b) { return a.CreatedAt < b.CreatedAt; });
      if (json) return printJSON(app, waitJson(reply.Messages, window, false));
      for (const auto& m : reply.Messages)
        app.out << fmt::format("{}  {}: {}\n", shown(m.CreatedAt), shown(m.Contact), shown(m.Text));
      app.out.flush();
      return kExitOk;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return timedOut(app, json, contact, timeout, window);
    auto pause = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(interval), deadline - now);
    if (!sleepFor(stop, pause)) return kExitInterrupted;
  }
}

}  // namespace qp
